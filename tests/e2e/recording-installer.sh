#!/bin/sh
# The installer of the native end-to-end cases: the stand-in build downloads,
# stages and starts this script, which writes down how it was started (the
# same keys as the Windows recording installer, where they apply) into the
# file named by QUORREL_E2E_RECORD, then exits 0.
#   argv0 argc cwd mark   the path it was started as, the number of
#                         arguments after it, the directory, QUORREL_E2E_MARK
#   stdin stdout stderr   "open" or "closed" for descriptors 0 to 2
#   started_ms            the start time, milliseconds since 1970
record=${QUORREL_E2E_RECORD:?QUORREL_E2E_RECORD is not set}
# Looked at before anything opens a descriptor (a command substitution's
# pipe would take a free 0) and before the record's redirection.
stdin=closed stdout=closed stderr=closed
if [ -e /proc/$$/fd/0 ]; then stdin=open; fi
if [ -e /proc/$$/fd/1 ]; then stdout=open; fi
if [ -e /proc/$$/fd/2 ]; then stderr=open; fi
started_ms=$(date +%s%3N)
{
  printf 'argv0 %s\n' "$0"
  printf 'argc %s\n' "$#"
  printf 'cwd %s\n' "$(pwd)"
  printf 'mark %s\n' "${QUORREL_E2E_MARK-(unset)}"
  printf 'stdin %s\nstdout %s\nstderr %s\n' "$stdin" "$stdout" "$stderr"
  printf 'started_ms %s\n' "$started_ms"
} >"$record.partial" && mv "$record.partial" "$record"
