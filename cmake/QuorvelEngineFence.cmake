# cmake -DENGINE_DIR=<folder> -P QuorvelEngineFence.cmake
# The engine (the code the audio thread runs) may include the framework's core and audio-basics
# modules, the standard library and its own files, and nothing else: not the view, the
# platform, the processor, nor any other module of the framework. Fails on the first other
# include, naming the file and the line.
file (GLOB engine_files "${ENGINE_DIR}/*.h" "${ENGINE_DIR}/*.cpp")

foreach (file IN LISTS engine_files)
    file (STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")

    foreach (line IN LISTS includes)
        string (REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" name "${line}")
        string (REGEX REPLACE "//.*$" "" name "${name}")
        string (STRIP "${name}" name)

        if (name MATCHES "^<(juce_core/juce_core|juce_audio_basics/juce_audio_basics)\\.h>$")
            continue()
        endif()

        # A standard library header: one word, no folder, no ".h".
        if (name MATCHES "^<[a-z_]+>$")
            continue()
        endif()

        # One of the engine's own files, named as it lies beside the includer.
        if (name MATCHES "^\"([A-Za-z0-9_]+\\.h)\"$" AND EXISTS "${ENGINE_DIR}/${CMAKE_MATCH_1}")
            continue()
        endif()

        file (RELATIVE_PATH shown "${ENGINE_DIR}/../../.." "${file}")
        message (FATAL_ERROR "${shown}: \"${line}\": the engine includes only the framework's core and "
                             "audio-basics modules, the standard library and its own files")
    endforeach()
endforeach()
