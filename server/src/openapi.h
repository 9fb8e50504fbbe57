// SPDX-License-Identifier: MIT
#pragma once
#include <nlohmann/json.hpp>
namespace fpserve {
// The OpenAPI 3.1 document of every endpoint.
const nlohmann::json &openApi();
}  // namespace fpserve
