# The build setting appURL: the application origin the program is built for.
# Everything that judges an address as the application's own compares with it
# byte for byte, and the browser reports origins in lower case, so it must be
# exactly "https://" + host + "/" with the host in lower case. Included before
# project(): it needs no compiler.
set(appURL "https://app.tonehall.com/" CACHE STRING
    "Application origin: https://<host>/ in lower case (scheme, host and one trailing slash)")
if(appURL MATCHES "[A-Z]")
  message(FATAL_ERROR
    "appURL must be in lower case: the browser reports origins in lower case and the "
    "program compares them byte for byte, so '${appURL}' would never be taken for the "
    "application. Write it in lower case, e.g. -DappURL=https://app.example.com/")
endif()
if(NOT appURL MATCHES "^https://[a-z0-9]([a-z0-9.-]*[a-z0-9])?/$")
  message(FATAL_ERROR
    "appURL must have the form https://<host>/ with no user, port, path, query or "
    "fragment, and exactly one trailing slash; got '${appURL}'")
endif()
