#!/bin/sh
# The program and its installer carry the application icon and a version
# resource naming the version. Usage: resources_test.sh <version> <file>...
set -eu
version=$1
shift
status=0
for file in "$@"; do
    list=$(wrestool -l "$file")
    for kind in group_icon version; do
        echo "$list" | grep -q "type=$kind" || { echo "FAIL: $file has no $kind resource"; status=1; }
    done
    # The version resource's strings are UTF-16: "1.0.5" as 1\0.\00\0...
    wrestool -x --raw --type=16 "$file" | tr -d '\000' | grep -q "ProductVersion$version" ||
        { echo "FAIL: $file does not name version $version"; status=1; }
done
[ $status -ne 0 ] || echo "every file carries its icon and version $version"
exit $status
