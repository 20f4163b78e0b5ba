# The page's editor (CodeMirror 6) bundled for the site: codemirror.js, one
# ES module that esbuild makes from web/node_modules (npm ci in web/ installs
# the versions package-lock.json holds; the build fetches nothing), by
# web/editor/bundle.mjs; the page itself (web/page) is copied as it is.

find_program(PAGE_NODE node)
set(PAGE_BUNDLE_OUTPUTS ${SITE_DIR}/codemirror.js)
add_custom_command(
  OUTPUT ${PAGE_BUNDLE_OUTPUTS}
  COMMAND ${PAGE_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/editor/bundle.mjs ${SITE_DIR}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/editor/bundle.mjs ${CMAKE_CURRENT_SOURCE_DIR}/editor/codemirror.mjs
          ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json
  WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
  COMMENT "Bundling the page's editor (esbuild) into ${SITE_DIR}"
  VERBATIM)
add_custom_target(page_bundle ALL DEPENDS ${PAGE_BUNDLE_OUTPUTS})
add_dependencies(site page_bundle)
