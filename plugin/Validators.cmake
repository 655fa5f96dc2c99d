# CTest: the prebuilt plug-in validators on the built bundles (label validate). They live in
# KETTLEBURN_VALIDATORS_DIR; without it every test reports as skipped and says what is missing.
set(KETTLEBURN_VALIDATOR_RUNNER ${PROJECT_SOURCE_DIR}/scripts/run-validator.sh)
set(KETTLEBURN_VST3_BUNDLE "$<GENEX_EVAL:$<TARGET_PROPERTY:Kettleburn_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
if(KETTLEBURN_VALIDATORS_DIR)
    set(validators ${KETTLEBURN_VALIDATORS_DIR})
else()
    set(validators "<KETTLEBURN_VALIDATORS_DIR unset>")
endif()
# Seeds pluginval has failed with; each seed orders and randomises its tests differently.
set(KETTLEBURN_PLUGINVAL_SEEDS 0x8c21ee 0x6cce8fc 0x7ec2c5b 0x1 0x2a)

function(kettleburn_validator_test name)
    add_test(NAME validate.${name} COMMAND bash ${KETTLEBURN_VALIDATOR_RUNNER} ${ARGN})
    set_tests_properties(validate.${name} PROPERTIES LABELS validate SKIP_RETURN_CODE 77 TIMEOUT 900)
endfunction()

kettleburn_validator_test(vst3_sdk ${validators}/vst3-validator ${KETTLEBURN_VST3_BUNDLE})
kettleburn_validator_test(vst3_sdk_extensive ${validators}/vst3-validator -e ${KETTLEBURN_VST3_BUNDLE})
foreach(seed IN LISTS KETTLEBURN_PLUGINVAL_SEEDS)
    kettleburn_validator_test(pluginval_seed_${seed} ${validators}/pluginval
        --strictness-level 10 --random-seed ${seed} --skip-gui-tests --validate ${KETTLEBURN_VST3_BUNDLE})
endforeach()
# The GUI tests open the editor: a private Xvfb display, one at a time (xvfb-run -a races).
kettleburn_validator_test(pluginval_gui --xvfb ${validators}/pluginval
    --strictness-level 10 --random-seed 0x8c21ee --validate ${KETTLEBURN_VST3_BUNDLE})
set_tests_properties(validate.pluginval_gui PROPERTIES LABELS "validate;editor" RUN_SERIAL TRUE)
