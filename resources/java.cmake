# The Java side of the application directory, all made at build time:
#   saxon/          Saxon-HE with its run-time jars and our Schematron bridge
#   cli-1.30.4.jar  the veraPDF greenfield command-line application as one jar
#   verapdf-worker.jar  our warm veraPDF worker, run with the jar above on its class path
#   java/java-runtime  a Java runtime cut with jlink from the build machine's JDK
# Maven fetches into the build folder; nothing of it is committed.
find_package(Java 17 REQUIRED COMPONENTS Development)
find_program(MVN mvn REQUIRED)
get_filename_component(RIDARA_JAVAC_REAL ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(RIDARA_JDK_DEFAULT ${RIDARA_JAVAC_REAL} DIRECTORY)
get_filename_component(RIDARA_JDK_DEFAULT ${RIDARA_JDK_DEFAULT} DIRECTORY)
set(RIDARA_JDK ${RIDARA_JDK_DEFAULT} CACHE PATH "JDK whose jmods make the shipped Java runtime")
if(NOT RIDARA_JAVA_RUNTIME_SOURCE)
  find_program(JLINK jlink HINTS ${RIDARA_JDK}/bin NO_DEFAULT_PATH REQUIRED)
endif()

set(JAVA_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/java)
set(JAVA_WORK ${CMAKE_BINARY_DIR}/java)
set(SAXON_VERSION 12.9)
set(SAXON_APP_DIR ${APP_DIR}/saxon)
set(SAXON_STAMP ${JAVA_WORK}/saxon.stamp)
set(BRIDGE_JAR ${SAXON_APP_DIR}/schematron-bridge.jar)
set(VERAPDF_JAR ${APP_DIR}/cli-1.30.4.jar)
set(WORKER_JAR ${APP_DIR}/verapdf-worker.jar)
set(JAVA_RUNTIME ${APP_DIR}/java/java-runtime)
set(JAVA_RUNTIME_STAMP ${JAVA_WORK}/java-runtime.stamp)
# What Saxon, the bridge and veraPDF load (checked with jdeps and by running both).
set(JAVA_RUNTIME_MODULES
  java.base,java.compiler,java.desktop,java.logging,java.management,java.naming,java.sql,java.xml,jdk.xml.dom,jdk.charsets)

# Saxon-HE and what it needs at run time, copied whole into saxon/; the bridge is
# started with the class path "saxon/*".
add_custom_command(OUTPUT ${SAXON_STAMP}
  COMMAND ${MVN} -q -B -f ${JAVA_SOURCES}/saxon-pom.xml -Dsaxon.version=${SAXON_VERSION}
          -Dridara.out=${JAVA_WORK}/saxon package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${SAXON_APP_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${JAVA_WORK}/saxon/lib ${SAXON_APP_DIR}
  COMMAND ${CMAKE_COMMAND} -DDIR=${SAXON_APP_DIR} -DJAR=${Java_JAR_EXECUTABLE} -P ${CMAKE_CURRENT_SOURCE_DIR}/unsign-jars.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${SAXON_STAMP}
  DEPENDS ${JAVA_SOURCES}/saxon-pom.xml ${CMAKE_CURRENT_SOURCE_DIR}/unsign-jars.cmake
  COMMENT "Fetching Saxon-HE ${SAXON_VERSION} from Maven Central")

# Both helpers share the request loop of RequestServer.java.
add_custom_command(OUTPUT ${BRIDGE_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${JAVA_WORK}/bridge-classes
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -nowarn
          -cp ${SAXON_APP_DIR}/Saxon-HE-${SAXON_VERSION}.jar -d ${JAVA_WORK}/bridge-classes
          ${JAVA_SOURCES}/SchematronBridge.java ${JAVA_SOURCES}/RequestServer.java
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${BRIDGE_JAR} --main-class SchematronBridge
          -C ${JAVA_WORK}/bridge-classes .
  DEPENDS ${SAXON_STAMP} ${JAVA_SOURCES}/SchematronBridge.java ${JAVA_SOURCES}/RequestServer.java
  COMMENT "Compiling the Schematron bridge")

# Maven Central serves org.verapdf.apps:cli up to 1.30.2 here; the jar keeps the
# file name the application looks for.
add_custom_command(OUTPUT ${VERAPDF_JAR}
  COMMAND ${MVN} -q -B -f ${JAVA_SOURCES}/verapdf-pom.xml -Dridara.out=${JAVA_WORK}/verapdf package
  COMMAND ${CMAKE_COMMAND} -E copy ${JAVA_WORK}/verapdf/verapdf-cli.jar ${VERAPDF_JAR}
  DEPENDS ${JAVA_SOURCES}/verapdf-pom.xml
  COMMENT "Building the veraPDF command-line jar from Maven Central")

add_custom_command(OUTPUT ${WORKER_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${JAVA_WORK}/worker-classes
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -nowarn
          -cp ${VERAPDF_JAR} -d ${JAVA_WORK}/worker-classes
          ${JAVA_SOURCES}/VeraPdfWorker.java ${JAVA_SOURCES}/RequestServer.java
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${WORKER_JAR} --main-class VeraPdfWorker
          -C ${JAVA_WORK}/worker-classes .
  DEPENDS ${VERAPDF_JAR} ${JAVA_SOURCES}/VeraPdfWorker.java ${JAVA_SOURCES}/RequestServer.java
  COMMENT "Compiling the veraPDF worker")

if(RIDARA_JAVA_RUNTIME_SOURCE)
  # A prebuilt runtime for the target system (Windows), copied whole.
  file(GLOB_RECURSE JAVA_RUNTIME_FILES ${RIDARA_JAVA_RUNTIME_SOURCE}/*)
  add_custom_command(OUTPUT ${JAVA_RUNTIME_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${APP_DIR}/java
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${RIDARA_JAVA_RUNTIME_SOURCE} ${JAVA_RUNTIME}
    COMMAND ${CMAKE_COMMAND} -E touch ${JAVA_RUNTIME_STAMP}
    DEPENDS ${JAVA_RUNTIME_FILES}
    COMMENT "Copying the Java runtime")
else()
  # The runtime carries a class-data archive of its own classes (it moves with the
  # runtime), which shortens every Java start.
  add_custom_command(OUTPUT ${JAVA_RUNTIME_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${APP_DIR}/java
    COMMAND ${CMAKE_COMMAND} -E make_directory ${APP_DIR}/java
    COMMAND ${JLINK} --module-path ${RIDARA_JDK}/jmods --add-modules ${JAVA_RUNTIME_MODULES}
            --strip-debug --no-header-files --no-man-pages --compress=2 --generate-cds-archive
            --output ${JAVA_RUNTIME}
    COMMAND ${CMAKE_COMMAND} -E touch ${JAVA_RUNTIME_STAMP}
    COMMENT "Making the Java runtime with jlink")
endif()

add_custom_target(java_resources ALL
  DEPENDS ${SAXON_STAMP} ${BRIDGE_JAR} ${VERAPDF_JAR} ${WORKER_JAR} ${JAVA_RUNTIME_STAMP})
