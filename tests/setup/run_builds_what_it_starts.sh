#!/usr/bin/env bash
# The run command builds the program, its set-up tool and the manual it
# serves, and none of the tests, benchmarks or fuzz targets: a new user's
# first start should not wait for the test suite to compile.
#
#   run_builds_what_it_starts.sh SOURCE_DIR
# Runs scripts/run.sh on a copy of the sources with a ninja that lists the
# commands of a full build of the targets it is asked for and then stops the
# script, so nothing is built and nothing is started.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$tmp/src"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tmp/src" -xf -
real_ninja=$(command -v ninja)
mkdir "$tmp/bin"
cat >"$tmp/bin/ninja" <<NINJA
#!/usr/bin/env bash
# CMake's own calls (version, test compilations, tools) go to the real ninja.
[ "\$1" = -C ] && [ "\$2" = "$tmp/src/build" ] || exec "$real_ninja" "\$@"
for a in "\$@"; do [ "\$a" != -t ] || exec "$real_ninja" "\$@"; done
dir=; targets=()
while [ \$# -gt 0 ]; do
  case \$1 in -C) dir=\$2; shift 2 ;; -j*) shift ;; *) targets+=("\$1"); shift ;; esac
done
[ \${#targets[@]} -gt 0 ] || targets=(all)
"$real_ninja" -C "\$dir" -t commands "\${targets[@]}" >"$tmp/commands"
exit 3
NINJA
chmod +x "$tmp/bin/ninja"

status=0
PATH=$tmp/bin:$PATH "$tmp/src/scripts/run.sh" >"$tmp/run.log" 2>&1 || status=$?
[ "$status" = 3 ] || { cat "$tmp/run.log" >&2; fail "run.sh did not reach its build (exit $status)"; }

grep -q -- '-o app/Sabrevo\b' "$tmp/commands" || fail "the program is not built"
grep -q -- '-o tools/sabrevo-local-setup\b' "$tmp/commands" || fail "the set-up tool is not built"
grep -q 'copy_directory .*/manual ' "$tmp/commands" || fail "the manual is not copied beside the program"
if grep -E -- '-o (tests|bench|fuzz)/' "$tmp/commands" >"$tmp/extra"; then
  head -5 "$tmp/extra" >&2
  fail "run.sh builds $(wc -l <"$tmp/extra") test, benchmark or fuzz targets"
fi
echo "run.sh builds $(grep -c -- ' -o ' "$tmp/commands") objects and programs, none of them tests"
