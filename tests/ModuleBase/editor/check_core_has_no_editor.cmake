# Fails when the burning core program carries code of the configuration
# editor: the dialog, its host, the prompts, or any page (the forms, their
# dialogs and table managers, the package window).
execute_process(COMMAND nm -C "${CORE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${CORE}")
endif()
string(REGEX MATCHALL "[^\n]* [TtWw] [^\n]*(DialogConfig::|EditorPrompts::|ChangeTracker::|ScriptedPrompts|[A-Za-z_]*Form::|[A-Za-z_]*[Dd]ialog[A-Za-z_]*::|[A-Za-z_]*_Manager::|DDRParamManager::|Compress(Thread|Progress)::|InfoPage::|InfoEditor::)[^\n]*" found "${symbols}")
if(found)
  list(GET found 0 first)
  message(FATAL_ERROR "kilnar_core contains editor code: ${first}")
endif()
string(FIND "${symbols}" "EditorHost::" host)
if(host EQUAL -1)
  message(FATAL_ERROR "no EditorHost symbol in ${CORE}: the check looks at the wrong program")
endif()
