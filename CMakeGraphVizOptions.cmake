# `cmake --graphviz`: our libraries and their arrows only (no executables, tests or system
# libraries). scripts/check-layout reads this graph.
set(GRAPHVIZ_GRAPH_NAME "korvel")
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_INTERFACE_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "korvel_test_.*" "korvel_.*_autogen.*")
