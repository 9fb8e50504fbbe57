#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads the version resource back from Windows binaries (Debian's
python3-pefile) and checks it against the project version.

  version_info.py VERSION FILE...

Prints one line per file and string table; exits 1 when a field is wrong."""
import os
import sys

import pefile

EXPECTED = {
    "041904B0": {"CompanyName": "Авторы консоли KL4470M", "ProductName": "Консоль проверки KL4470M"},
    "040904B0": {"CompanyName": "The KL4470M console authors", "ProductName": "KL4470M test console"},
}


def main():
    version, files = sys.argv[1], sys.argv[2:]
    major, minor, patch = (int(x) for x in version.split("."))
    failures = 0
    for path in files:
        name = os.path.basename(path)
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
        if not fixed or (fixed.FileVersionMS, fixed.FileVersionLS) != ((major << 16) | minor, patch << 16) or \
                (fixed.ProductVersionMS, fixed.ProductVersionLS) != ((major << 16) | minor, patch << 16):
            print(f"{name}: FILEVERSION/PRODUCTVERSION is not {version}")
            failures += 1
        tables = {}
        for info in getattr(pe, "FileInfo", [[]])[0] if getattr(pe, "FileInfo", None) else []:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    tables[table.LangID.decode().upper()] = {k.decode(): v.decode() for k, v in table.entries.items()}
        for lang, want in EXPECTED.items():
            got = tables.get(lang)
            if got is None:
                print(f"{name}: no string table {lang}")
                failures += 1
                continue
            want = dict(want, FileVersion=version, ProductVersion=version, OriginalFilename=name)
            wrong = {k: got.get(k) for k, v in want.items() if got.get(k) != v}
            if not got.get("FileDescription"):
                wrong["FileDescription"] = None
            print(f"{name} {lang}: {got.get('FileDescription')} | {got.get('CompanyName')} | {got.get('FileVersion')}")
            if wrong:
                print(f"{name} {lang}: wrong {wrong}")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
