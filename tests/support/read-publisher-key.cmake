# cmake -DKEY_FILE=FILE -P tests/support/read-publisher-key.cmake: reads FILE
# as the build reads QUORREL_PUBLISHER_KEY and prints its base64 line, or
# fails with the build's message (tests/support/check-publisher-key-setting).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/publisher_key.cmake)
quorrel_read_publisher_key("${KEY_FILE}" line)
message("${line}")
