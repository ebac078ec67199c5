# What `cmake --install` and the Debian package put beside the programs: the manual pages, the shell
# completion of vantrel-cli, the AppStream metadata, the icons and the package's documentation. The
# programs' own install rules are in their folders; the desktop entry and the bookmark type in src/app.
include(GNUInstallDirs)

# vantrel-cli's manual page and completion list the commands of its command table, which the program
# prints itself (--man-commands, --command-names); they are written again whenever it is rebuilt.
set(vantrel_doc_dir ${PROJECT_BINARY_DIR}/doc)
set(vantrel_doc_outputs
    ${vantrel_doc_dir}/man/vantrel-cli.1 ${vantrel_doc_dir}/man/vantrel-cli.1.gz
    ${vantrel_doc_dir}/man/vantrel.1 ${vantrel_doc_dir}/man/vantrel.1.gz
    ${vantrel_doc_dir}/man/vantrel-testserver.1 ${vantrel_doc_dir}/man/vantrel-testserver.1.gz
    ${vantrel_doc_dir}/completion/vantrel-cli ${vantrel_doc_dir}/completion/_vantrel-cli
    ${vantrel_doc_dir}/changelog.gz)
add_custom_command(
    OUTPUT ${vantrel_doc_outputs}
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:vantrel-cli> -DSOURCE=${PROJECT_SOURCE_DIR}
            -DOUT=${vantrel_doc_dir} -DPROJECT_VERSION=${PROJECT_VERSION}
            -DVANTREL_RELEASE_DATE=${VANTREL_RELEASE_DATE} -P ${PROJECT_SOURCE_DIR}/cmake/GenerateDocs.cmake
    DEPENDS vantrel-cli ${PROJECT_SOURCE_DIR}/cmake/GenerateDocs.cmake
            ${PROJECT_SOURCE_DIR}/doc/man/vantrel-cli.1.in ${PROJECT_SOURCE_DIR}/doc/man/vantrel.1.in
            ${PROJECT_SOURCE_DIR}/doc/man/vantrel-testserver.1.in ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
            ${PROJECT_SOURCE_DIR}/resources/completion/vantrel-cli.bash.in
            ${PROJECT_SOURCE_DIR}/resources/completion/vantrel-cli.zsh.in
    COMMENT "Writing the manual pages and the shell completion of vantrel-cli"
    VERBATIM)
add_custom_target(vantrel-docs ALL DEPENDS ${vantrel_doc_outputs})

install(FILES ${vantrel_doc_dir}/man/vantrel-cli.1.gz ${vantrel_doc_dir}/man/vantrel-testserver.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT doc)
install(FILES ${vantrel_doc_dir}/completion/vantrel-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT doc)
install(FILES ${vantrel_doc_dir}/completion/_vantrel-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT doc)
install(FILES ${vantrel_doc_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel COMPONENT doc)

if(VANTREL_GUI)
    install(FILES ${vantrel_doc_dir}/man/vantrel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT doc)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/io.vantrel.Vantrel.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
    foreach(size 16 22 24 32 48 64 128 256)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${size}/vantrel.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
    endforeach()
endif()
