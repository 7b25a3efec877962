// The resolver of this test program reads empty configuration files only.
#include "tests/support/ResolverIsolation.h"

namespace {

::testing::Environment* const kResolverIsolation =
    ::testing::AddGlobalTestEnvironment(new quilltest::ResolverIsolation);

}  // namespace
