# The README's "Trying it": its first example runs as shown, and it lists the exit codes.
qdx_tool_test(tools_readme_trying_it readme_test.py ${CMAKE_SOURCE_DIR}/README.md)
