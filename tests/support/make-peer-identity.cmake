# Makes the certificate and key of the unit tests' loopback TLS peers with the
# openssl command and writes them into OUT as two C++ string constants,
# PEER_CERTIFICATE_PEM and PEER_KEY_PEM. A fresh pair for every build tree.
# Usage: cmake -DOPENSSL=PATH -DOUT=FILE -P make-peer-identity.cmake
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
execute_process(
  COMMAND "${OPENSSL}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
          -keyout "${dir}/peer.key" -out "${dir}/peer.pem" -days 3650 -subj /CN=peer
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl req failed: ${err}")
endif()
file(READ "${dir}/peer.pem" pem)
file(READ "${dir}/peer.key" key)
file(WRITE "${OUT}.tmp"
     "constexpr char PEER_CERTIFICATE_PEM[] = R\"(${pem})\";\n"
     "constexpr char PEER_KEY_PEM[] = R\"(${key})\";\n")
file(RENAME "${OUT}.tmp" "${OUT}")
file(REMOVE "${dir}/peer.key")
