#!/usr/bin/env bash
# The link check against a small tree of pages: it names each broken link by its page
# and line, and lets pass what leads somewhere, what leaves the tree and what is code.
set -euo pipefail
check="$(dirname "${BASH_SOURCE[0]}")/check-doc-links.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/docs" "$tree/packaging/man"
: >"$tree/docs/window.png"
: >"$tree/packaging/man/tool.1"

cat >"$tree/README.md" <<'EOF'
# The tool

See [ports](docs/ports.md), [its permissions](docs/ports.md#when-the-port-does-not-open-ebusy-permissions),
[the pictures](#pictures) and [the manual](packaging/man/tool.1).
![A window](docs/window.png) and <https://example.org/> and [a site](https://example.org/x).

## Pictures

A link whose text runs over a [line
break](docs/ports.md#the-second-list) and one inside code: `[not a link](nowhere.md)`.

```
[in a code block](nowhere-either.md)
```

[Gone](docs/gone.md) and ![a missing picture](docs/missing.png).
[A heading that is not there](docs/ports.md#no-such-heading)
[An anchor into the manual](packaging/man/tool.1#options)
[a reference]: docs/also-gone.md
EOF

cat >"$tree/docs/ports.md" <<'EOF'
# Ports

Back to the [README](../README.md#the-tool) and to [a list](#the-list-1).

## When the port does not open: `EBUSY`, permissions

## The list

## The list

## The second list
EOF

out=$(bash "$check" "$tree" 2>&1) && fail "a tree with broken links passed: $out"
expected="README.md:16: docs/gone.md: no file docs/gone.md
README.md:16: docs/missing.png: no file docs/missing.png
README.md:17: docs/ports.md#no-such-heading: no heading #no-such-heading in docs/ports.md
README.md:18: packaging/man/tool.1#options: an anchor into packaging/man/tool.1, which has no headings to check
README.md:19: docs/also-gone.md: no file docs/also-gone.md"
[ "$out" = "$expected" ] || fail "reported:
$out
expected:
$expected"

# Mended, the same tree passes.
sed -i -e '/^\[Gone\]/d' -e '/no-such-heading/d' -e '/tool.1#options/d' -e '/^\[a reference\]/d' "$tree/README.md"
out=$(bash "$check" "$tree" 2>&1) || fail "a tree without broken links failed: $out"
echo "doc link check: ok"
