# On Apple every program is signed after linking for the hardened runtime, under its own
# name as identifier, with the one entitlements list kept in packaging/.
set(AMBRELL_SIGN_IDENTITY "-" CACHE STRING "codesign identity; '-' signs ad hoc")
set(AMBRELL_ENTITLEMENTS ${CMAKE_CURRENT_LIST_DIR}/../packaging/entitlements.plist)

function(ambrell_sign target)
  if(APPLE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND codesign --force --options runtime
              --sign "${AMBRELL_SIGN_IDENTITY}"
              --identifier "$<TARGET_FILE_NAME:${target}>"
              --entitlements "${AMBRELL_ENTITLEMENTS}"
              "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()
endfunction()
