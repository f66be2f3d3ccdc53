# The files of the test page, a small stand-in for the front end's output.
set(QUILLMOOR_TEST_DIST ${CMAKE_CURRENT_LIST_DIR}/dist)
set(QUILLMOOR_TEST_DIST_FILES
  ${QUILLMOOR_TEST_DIST}/index.html
  ${QUILLMOOR_TEST_DIST}/guide/index.html
  ${QUILLMOOR_TEST_DIST}/assets/app-Ab12Cd34.js
  ${QUILLMOOR_TEST_DIST}/assets/app-Ef56Gh78.css
  ${QUILLMOOR_TEST_DIST}/assets/face-Qr34St56.woff2
  ${QUILLMOOR_TEST_DIST}/assets/mark.bin
)
