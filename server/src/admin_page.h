// SPDX-License-Identifier: MIT
#pragma once
#include <string>
namespace fpserve {
// The admin page, server/admin/index.html: plain HTML and script, served
// as it stands.
const std::string &adminPage();
}  // namespace fpserve
