#!/usr/bin/env bash
# Runs the Windows build's tests under wine (a Chinese Windows, code page 936) with ctest:
# the unit and gui labels whole, and of the integration label the tests named in
# tools/windows/integration_tests.txt, against a wiki farm of their own that runs on the
# Linux side and is reached over loopback by host name. The Linux programs the tests compare
# against run through the peer server of tests/support/linux_peer.py, started here.
# Needs tools/windows/build.sh first.
# Usage: tools/windows/test.sh [LABEL ...]   (default: unit gui integration)
#   ZELVO_JOBS=N            parallel tests (default: number of cores)
#   ZELVO_WIN_INTEGRATION=all   the whole integration label instead of the list
#   ZELVO_WIN_INTEGRATION=REGEX the integration tests whose ctest names match REGEX
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build-windows/build
[ -f "$build/CTestTestfile.cmake" ] || { echo "windows tests: no $build (run tools/windows/build.sh)" >&2; exit 1; }
jobs=${ZELVO_JOBS:-$(nproc)}
labels=("$@")
[ ${#labels[@]} -gt 0 ] || labels=(unit gui integration)
# The list: one ctest name pattern a line; "#" starts a comment.
integration_list() {
  sed -e 's/#.*//' -e 's/[[:space:]]*$//' "$here/integration_tests.txt" | grep -v '^$' | paste -sd'|'
}
# A static Qt finds its translations through qt.conf beside the program, as in the packages.
mkdir -p "$build/tests/translations"
cp /usr/share/qt5/translations/qtbase_*.qm "$build/tests/translations/"
printf '[Paths]\r\nPrefix=.\r\nTranslations=translations\r\n' >"$build/tests/qt.conf"
# Under wine a Linux program can be started but not waited for: the tests reach the Linux
# programs they compare against through this peer server on loopback.
peer=$build/linux-peer
python3 "$root/tests/support/linux_peer.py" start "$peer" || { echo "windows tests: the peer server did not start" >&2; exit 1; }
# One wine server for the whole run: one that ends when idle and is started again by the
# next test races with it, and a test then fails to start without a word.
export WINEPREFIX=$root/build-windows/wineprefix
/usr/lib/wine/wineserver -p || true
# wine's own services start with the first program and live as long as the server: started
# here, they hold no test's output open (ctest would wait for it for ever).
"$root/build-windows/wine-run.sh" wineboot </dev/null >/dev/null 2>&1 || true
trap 'python3 "$root/tests/support/linux_peer.py" stop "$peer"; /usr/lib/wine/wineserver -k || true' EXIT
status=0
for label in "${labels[@]}"; do
  t=$SECONDS
  echo "windows tests: $label"
  select=(-L "^$label\$")
  if [ "$label" = integration ]; then
    case ${ZELVO_WIN_INTEGRATION:-list} in
      all) ;;
      list) select+=(-R "$(integration_list)") ;;
      *) select+=(-R "$ZELVO_WIN_INTEGRATION") ;;
    esac
  fi
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "${select[@]}" || status=1
  echo "windows tests: [$label] took $(((SECONDS - t) / 60)) min $(((SECONDS - t) % 60)) s"
done
exit $status
