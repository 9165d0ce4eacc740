// The load's registration of the hatcher's server component: made only for a hatcher the metadata
// server found by its host, as the session option naming the component.
#include "hatcher/config/metadata/tests/metadata_fixture.h"
#include "hatcher/core/start/component_registration.h"
#include "hatcher/core/start/config_load.h"

namespace hq::testing {
namespace {

class ComponentRegistrationTest : public MetadataFixture {
 protected:
  Status registerAs(std::u16string_view name, uint32_t source, bool given) {
    state.hatcherName = const_cast<char16_t*>(name.data());
    state.hatcherNameLength = int32_t(name.size());
    state.sourceKind = source;
    state.nameGiven = given ? 1 : 0;
    Status status = HQ_OK;
    withCaller([&](CallCtx* caller) { status = shtcComponentRegister(&state, caller); });
    return status;
  }
};

TEST_F(ComponentRegistrationTest, AHatcherFoundByHostNamesItsComponent) {
  ASSERT_EQ(registerAs(u"Hatcher A", SHTC_SOURCE_METADATA, false), HQ_OK);
  EXPECT_EQ(contexts.optionTexts(),
            (std::vector<std::u16string>{u" servercomponent=\"kvtobj:servercomponent?@name='Hatcher A'\""}));
}

TEST_F(ComponentRegistrationTest, NothingIsRegisteredForAGivenNameOrAnotherSource) {
  EXPECT_EQ(registerAs(u"Hatcher A", SHTC_SOURCE_METADATA, true), HQ_OK);
  EXPECT_EQ(registerAs(u"Hatcher A", SHTC_SOURCE_LDIF, false), HQ_OK);
  // A name the reference cannot quote is refused, never cut or passed on.
  EXPECT_EQ(registerAs(u"Hatcher 'A", SHTC_SOURCE_METADATA, false), HQ_E_INVALID_ARG);
  EXPECT_EQ(registerAs(u"Hatcher \"A", SHTC_SOURCE_METADATA, false), HQ_E_INVALID_ARG);
  EXPECT_TRUE(contexts.optionTexts().empty());
}

}  // namespace
}  // namespace hq::testing
