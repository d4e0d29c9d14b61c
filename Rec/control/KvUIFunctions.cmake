# The common user-interface table of the shared recording and playing layers: plain
# Xlib, linked by the player as by the proxy. Included by both, so that a build of
# only the player's folders has it too.
if(NOT TARGET krel_uifunctions)
  find_package(X11 REQUIRED)
  add_library(krel_uifunctions STATIC ${CMAKE_CURRENT_LIST_DIR}/KvUIFunctions.c)
  target_include_directories(krel_uifunctions PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(krel_uifunctions PUBLIC krel_base X11::X11)
endif()
