# Read by cpack before it packs. Every member's time is the changelog's newest
# entry's, so that the same sources give the same package, byte for byte.
execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_VANTREL_CHANGELOG} -S Timestamp
                OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(ENV{SOURCE_DATE_EPOCH} ${_epoch})
