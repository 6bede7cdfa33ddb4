# The scratch folder of a test script that runs without a display: source this file, then call
# scratch_folder NAME. Sets `scratch` (a new folder) and `pids` (processes to end); both are
# taken down when the script exits, however it exits.

scratch_folder() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/orbel-$1.XXXXXX")
    pids=()
    trap scratch_cleanup EXIT
}

scratch_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$scratch"
}
