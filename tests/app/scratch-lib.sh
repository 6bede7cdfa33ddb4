# The scratch folder of a test script that runs without a display: source this file, then call
# scratch_folder NAME. Sets `scratch` (a new folder) and `pids` (processes to end); both are
# taken down when the script exits, however it exits. XDG_DATA_HOME points into it, so that a
# service the test's bus starts on demand (a secret store) keeps nothing in the user's home. Then
# scratch_program PROGRAM for the user's folders and the program's copy (below).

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

# scratch_program PROGRAM: the user's folders inside the scratch folder (XDG_CONFIG_HOME with its
# ports folder, set as `ports`; XDG_RUNTIME_DIR for this user alone) and a copy of PROGRAM, set as
# `program`, in a folder no one else may write, so that its settings file may lie beside it.
scratch_program() {
    export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
    ports="$XDG_CONFIG_HOME/orbel-controler/ports"
    mkdir -p "$ports" "$XDG_RUNTIME_DIR" "$scratch/bin"
    chmod 700 "$XDG_RUNTIME_DIR"
    chmod 755 "$scratch/bin"
    cp "$1" "$scratch/bin/"
    program="$scratch/bin/$(basename "$1")"
}
