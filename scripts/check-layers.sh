#!/usr/bin/env bash
# Fails, naming the file, line and header, when a tracked C++ file includes a header of a layer
# above its own. The layers, lowest first: platform, api, data, storylist, then app and widget
# side by side (neither includes the other). A layer's tests (files under a tests/ folder) may
# also include testsupport/; nothing else of the product may. testsupport/ may include any layer
# of the product; bench/, fuzz/ and tools/ stand outside the order, and no layer includes them.
# Inside a layer anything goes, but for two libraries whose folders keep an order of their own,
# lowest first: platform/foundation/'s base, then xml, images and network side by side,
# serialization, store, process; and data/'s text and images side by side, then model, sync,
# discovery (their tests, and the helper programs among them that end as programs do, may use
# any). No header has a using-directive at namespace scope.
# Run from anywhere in the clone.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! git ls-files -z '*.cpp' '*.h' '*.c' '*.hpp' | xargs -0 awk '
    function rank(layer) {
        if (layer == "platform") return 1
        if (layer == "api") return 2
        if (layer == "data") return 3
        if (layer == "storylist") return 4
        if (layer == "app" || layer == "widget") return 5
        return 0
    }
    # Where a folder stands in the order of the folders of its library; 0 for none.
    function folderRank(folder) {
        if (folder == "foundation/base") return 1
        if (folder == "foundation/xml" || folder == "foundation/images" \
            || folder == "foundation/network") return 2
        if (folder == "foundation/serialization") return 3
        if (folder == "foundation/store") return 4
        if (folder == "foundation/process") return 5
        if (folder == "data/text" || folder == "data/images") return 1
        if (folder == "data/model") return 2
        if (folder == "data/sync") return 3
        if (folder == "data/discovery") return 4
        return 0
    }
    # The ordered folder a path lies in ("foundation/store", "data/model"), or "" outside them.
    function orderedFolder(path,    p, folder) {
        split(path, p, "/")
        if (p[1] == "platform" && p[2] == "foundation")
            folder = "foundation/" p[3]
        else if (p[1] == "data")
            folder = "data/" p[2]
        return folderRank(folder) > 0 ? folder : ""
    }
    # The library of an ordered folder: what lies before its slash.
    function library(folder) {
        return substr(folder, 1, index(folder, "/") - 1)
    }
    FNR == 1 {
        split(FILENAME, parts, "/")
        own = parts[1]
        ownFolder = orderedFolder(FILENAME)
        test = FILENAME ~ /(^|\/)tests\//
    }
    /^[ \t]*#[ \t]*include[ \t]*["<][a-z]+\// {
        header = $0
        sub(/^[^"<]*["<]/, "", header)
        sub(/[">].*$/, "", header)
        split(header, hparts, "/")
        layer = hparts[1]
        if (rank(own) == 0 && own != "testsupport")
            next # bench, fuzz, tools: outside the order
        why = ""
        if (layer == "bench" || layer == "fuzz" || layer == "tools")
            why = "the product includes nothing of " layer "/"
        else if (layer == "testsupport") {
            if (rank(own) > 0 && !test)
                why = "only tests include testsupport/"
        } else if (rank(layer) == 0) {
            next # a system or library header
        } else if (own == "testsupport") {
            next
        } else if (ownFolder != "" && !test && (folder = orderedFolder(header)) != "" \
                   && library(folder) == library(ownFolder)) {
            if (folderRank(folder) > folderRank(ownFolder))
                why = ownFolder "/ lies below " folder "/"
            else if (folderRank(folder) == folderRank(ownFolder) && folder != ownFolder)
                why = ownFolder "/ and " folder "/ lie side by side"
        } else if (rank(layer) > rank(own))
            why = own "/ lies below " layer "/"
        else if (rank(layer) == rank(own) && layer != own)
            why = own "/ and " layer "/ lie side by side"
        if (why != "") {
            printf "%s:%d: includes %s: %s\n", FILENAME, FNR, header, why
            bad = 1
        }
    }
    END { exit bad }
'; then
    echo "check-layers: a file above includes a header of a layer it may not use"
    exit 1
fi

# A header names what it takes from another namespace, qualified or by a using-declaration of that
# one name: a using-directive at namespace scope would carry a whole library's names into every
# file that includes it. A .cpp file may open its own.
if git grep -nE '^using namespace' -- '*.h' '*.hpp'; then
    echo "check-layers: a header opens a namespace for every file that includes it"
    exit 1
fi
