# quorrel_read_publisher_key(FILE OUT_VAR): the base64 line of a minisign
# public key file as `minisign -G` writes it ("untrusted comment: " line,
# then base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key), or a
# fatal error that says what is wrong with FILE.
#
# Base64 of exactly 42 bytes is 56 characters without padding; its first
# two bytes are "Ed" exactly when it starts with "RW" and a third character
# from Q to T (0x45 0x64 are the bits 010001 010110 0100..).
function(quorrel_read_publisher_key file out_var)
  set(what "QUORREL_PUBLISHER_KEY (${file})")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${what}: no such file; give the public key file that `minisign -G` wrote")
  endif()
  file(STRINGS "${file}" lines LIMIT_COUNT 3 LIMIT_INPUT 4096)
  list(LENGTH lines count)
  if(count LESS 2)
    message(FATAL_ERROR "${what} is not a minisign public key: it needs an untrusted comment line and a key line")
  endif()
  list(GET lines 0 comment)
  list(GET lines 1 key)
  string(REGEX REPLACE "[\r\t ]+$" "" key "${key}")
  if(NOT comment MATCHES "^untrusted comment: ")
    message(FATAL_ERROR "${what} is not a minisign public key: its first line must start with \"untrusted comment: \"")
  endif()
  if(NOT key MATCHES "^RW[Q-T][A-Za-z0-9+/]+$")
    message(FATAL_ERROR "${what} is not a minisign public key: its second line must be the base64 of \"Ed\", a key id and an Ed25519 key (56 characters starting with \"RW\")")
  endif()
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 56)
    message(FATAL_ERROR "${what} is not a minisign public key: its key line has ${length} characters, not 56")
  endif()
  set(${out_var} "${key}" PARENT_SCOPE)
endfunction()
