// The option table's defaults are what a new object holds, read by name as a script reads
// them, so that the CLI's help and Python's checks say what the component does.
#include "generated/save_tables.h"
#include "image_file_fixture.h"

#include <memory>
#include <string>

namespace {

class SaveTables : public testing::Test {
protected:
    // The property's value through IDispatch, by its name in the table.
    VARIANT Get(const char* property)
    {
        orvik_test::OleString name(property, property + std::char_traits<char>::length(property));
        LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        VARIANT value{};
        EXPECT_EQ(file->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << property;
        DISPPARAMS none{};
        EXPECT_EQ(file->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
                  S_OK)
            << property;
        return value;
    }

    std::unique_ptr<IImageFile, orvik_test::ReleaseInterface> file{orvik_test::NewImageFile()};
};

TEST_F(SaveTables, DefaultsAreANewObjectsValues)
{
    for (const orvik::tables::NumberOption& option : orvik::tables::kNumberOptions) {
        const VARIANT value = Get(option.property);
        ASSERT_TRUE(value.vt == VT_I4 || value.vt == VT_BOOL) << option.property;
        EXPECT_EQ(value.vt == VT_I4 ? value.lVal : value.boolVal, option.defaultValue) << option.property;
        EXPECT_LE(option.minimum, option.defaultValue) << option.property;
        EXPECT_LE(option.defaultValue, option.maximum) << option.property;
    }
    for (const orvik::tables::TextOption& option : orvik::tables::kTextOptions) {
        VARIANT value = Get(option.property);
        ASSERT_EQ(value.vt, VT_BSTR) << option.property;
        EXPECT_EQ(SysStringLen(value.bstrVal), 0u) << option.property;
        VariantClear(&value);
    }
    for (const orvik::tables::ResolutionOption& option : orvik::tables::kResolutionOptions)
        for (const char* property : option.properties) {
            const VARIANT value = Get(property);
            ASSERT_EQ(value.vt, VT_R8) << property;
            EXPECT_EQ(value.dblVal, option.defaultValue) << property;
        }
}

} // namespace
