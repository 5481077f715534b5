add_library(kv_cfg_reader SHARED cfg_reader.cpp)
target_include_directories(kv_cfg_reader PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kv_cfg_reader PRIVATE ${CMAKE_DL_LIBS} kv_library_check)

# Stand-ins for the reader library, loaded only by the test: a complete one and one that
# lacks GetDefValue.
add_library(kv_fake_cfg_reader MODULE testing/fake_cfg_reader.cpp)
add_library(kv_fake_cfg_reader_no_defvalue MODULE testing/fake_cfg_reader.cpp)
target_compile_definitions(kv_fake_cfg_reader_no_defvalue PRIVATE KV_FAKE_WITHOUT_GETDEFVALUE)

kv_test(kv_cfg_reader_test cfg_reader_test.cpp LIBS kv_cfg_reader)
# The test asks the loader itself whether a fake is loaded.
target_link_libraries(kv_cfg_reader_test PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(kv_cfg_reader_test PRIVATE
  KV_FAKE_READER="$<TARGET_FILE:kv_fake_cfg_reader>"
  KV_FAKE_READER_NO_DEFVALUE="$<TARGET_FILE:kv_fake_cfg_reader_no_defvalue>")
add_dependencies(kv_cfg_reader_test kv_fake_cfg_reader kv_fake_cfg_reader_no_defvalue)
