# What the command-line tests share, sourced by each: one line a check, "ok" or "FAIL", and
# an exit status that says whether any check failed.
failures=0
check() {  # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
exits() {  # exits CODE COMMAND...: the command ends with that exit code (output in out.txt, err.txt)
    local want="$1"
    shift
    "$@" >out.txt 2>err.txt
    [ $? = "$want" ]
}
says() {  # says TEXT: the last command's output or error holds TEXT
    grep -qF -- "$1" out.txt err.txt
}
finish() {  # finish NAME: the count of failures, and the exit status that goes with it
    echo "$1: $failures failed"
    exit $((failures > 0))
}
