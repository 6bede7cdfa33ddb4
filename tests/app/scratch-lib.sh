# The scratch folder of a test script that runs without a display: source this file, then call
# scratch_folder NAME. Sets `scratch` (a new folder) and `pids` (processes to end); both are
# taken down when the script exits, however it exits. XDG_DATA_HOME points into it, so that a
# service the test's bus starts on demand (a secret store) keeps nothing in the user's home.

scratch_folder() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/orbel-$1.XXXXXX")
    mkdir -p "$scratch/data"
    export XDG_DATA_HOME="$scratch/data"
    pids=()
    trap scratch_cleanup EXIT
}

scratch_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$scratch"
}
