#!/usr/bin/env bash
# Rebuilds the LibreOffice-made fixtures of this folder (run by hand; the
# tests use the committed files). Needs libreoffice-calc-nogui and
# python3-openpyxl.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
profile="$work/profile"
mkdir -p "$profile/user"
# Recalculate every formula on load, so the saved files carry real cached results.
cat > "$profile/user/registrymodifications.xcu" <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
XCU
/usr/bin/python3 "$here/make_fixtures.py" "$work"
for name in kinds date1904; do
  for fmt in xlsx xls; do
    filter=$([ "$fmt" = xls ] && echo 'xls:MS Excel 97' || echo 'xlsx:Calc MS Excel 2007 XML')
    mkdir -p "$work/out-$fmt"
    soffice -env:UserInstallation="file://$profile" --headless --calc \
      --convert-to "$filter" --outdir "$work/out-$fmt" "$work/$name-src.xlsx" >/dev/null
    cp "$work/out-$fmt/$name-src.$fmt" "$here/$name.lo.$fmt"
  done
done
ls -l "$here"
