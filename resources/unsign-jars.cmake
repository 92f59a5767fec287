# Removes the signatures from the jars in DIR (run with -DDIR=... -DJAR=<jar tool>).
# The JVM leaves classes of signed jars out of a class-data archive, and dumping
# an archive around them crashes Java 17; the copies we ship are checked by their
# build digests, not by the signature.
file(GLOB jars ${DIR}/*.jar)
foreach(jar ${jars})
  set(tree ${jar}.unsigned)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${jar} WORKING_DIRECTORY ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${jar}")
  endif()
  file(GLOB signatures ${tree}/META-INF/*.SF ${tree}/META-INF/*.RSA ${tree}/META-INF/*.DSA ${tree}/META-INF/*.EC)
  if(signatures)
    file(REMOVE ${signatures})
    file(RENAME ${tree}/META-INF/MANIFEST.MF ${jar}.manifest)
    execute_process(COMMAND ${JAR} --create --file ${jar} --manifest ${jar}.manifest -C ${tree} .
                    RESULT_VARIABLE rc)
    file(REMOVE ${jar}.manifest)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot repack ${jar}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
