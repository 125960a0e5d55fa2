# The personal data section: requests by phone through the server's store code.
target_sources(velto_admin PRIVATE privacy/FramePersonalData.cpp)
target_link_libraries(velto_admin PUBLIC velto_store)
