// Carries the precompiled GoogleTest and GoogleMock headers that every test executable uses
// (see the top CMakeLists.txt); it holds nothing of its own.
