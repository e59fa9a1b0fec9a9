#!/usr/bin/env bash
# The cases of tests/engine (programs that run JavaScript in the embedded engine at run time) through the
# end-to-end harness: `tests/engine/engine.sh check|expect <name>` as tests/e2e/e2e.sh, with the cases of this
# folder built by build.sh. A hybrid case (<name>.island.js beside <name>.js) has no Node counterpart: write
# its <name>.expected by hand instead of using `expect`.
here=$(cd "$(dirname "$0")" && pwd)
E2E_CASES="$here" E2E_BUILD="$here/build.sh" exec bash "$here/../e2e/e2e.sh" "$@"
