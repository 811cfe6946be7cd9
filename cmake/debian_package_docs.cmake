# Run by CPack on its staging tree before it builds the Debian package. Debian ships the manual
# pages and changelogs compressed with gzip at its best ratio, without a time stamp in the header,
# and a package that is not the project's own release carries a Debian changelog of its own.
file(GLOB_RECURSE doc_dirs LIST_DIRECTORIES true
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/${CPACK_PACKAGE_NAME}")
list(FILTER doc_dirs INCLUDE REGEX "/share/doc/${CPACK_PACKAGE_NAME}$")
if(NOT doc_dirs)
  message(FATAL_ERROR "no share/doc/${CPACK_PACKAGE_NAME} in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
list(GET doc_dirs 0 doc_dir)

# SOURCE_DATE_EPOCH, when set, fixes the date, so that the same sources give the same package.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(WRITE "${doc_dir}/changelog.Debian"
  "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n"
  "\n"
  "  * Package of ${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}, built with CPack from the\n"
  "    project's sources. The changes of each version are in changelog.gz.\n"
  "\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

file(GLOB_RECURSE docs
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*"
     "${doc_dir}/changelog"
     "${doc_dir}/changelog.Debian")
foreach(doc IN LISTS docs)
  execute_process(COMMAND gzip -9nf "${doc}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${doc} failed: ${status}")
  endif()
endforeach()
