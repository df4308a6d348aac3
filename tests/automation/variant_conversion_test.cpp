// VariantChangeType between the types Automation clients pass: numbers round half to
// even, texts read and write the en-US forms, by-reference sources are followed.
#include "automation/automation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The VARIANT owns the new string, so whoever uses it must call VariantClear.
VARIANT Text(const char16_t* text)
{
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

VARIANT Real(double value)
{
    VARIANT v{};
    v.vt = VT_R8;
    v.dblVal = value;
    return v;
}

VARIANT Long(LONG value)
{
    VARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT Boolean(bool value)
{
    VARIANT v{};
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, which is why the tests below expect -1 when True becomes a number
    // or plain text.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

TEST(VariantChangeType, ToLong)
{
    struct Case {
        VARIANT source;
        HRESULT result;
        LONG value;
    };
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. 2147483648.0 is
    // one more than the largest LONG. Empty text is a type mismatch, whereas an empty VARIANT
    // converts to 0.
    const Case cases[] = {
        {Text(u"90"), S_OK, 90},         {Text(u" -12 "), S_OK, -12},    {Text(u"89.6"), S_OK, 90},
        {Text(u"ninety"), DISP_E_TYPEMISMATCH, 0}, {Text(u""), DISP_E_TYPEMISMATCH, 0},
        {Text(u"1e10"), DISP_E_OVERFLOW, 0},       {Real(89.6), S_OK, 90},  {Real(2.5), S_OK, 2},
        {Real(3.5), S_OK, 4},            {Real(-2.5), S_OK, -2},         {Real(2147483648.0), DISP_E_OVERFLOW, 0},
        {Boolean(true), S_OK, -1},       {VARIANT{}, S_OK, 0},
    };
    for (const Case& c : cases) {
        // A shallow copy that shares the string with the table entry. Clearing the copy frees the
        // string, so the entry must not be used afterwards.
        VARIANT source = c.source;
        VARIANT converted{};
        EXPECT_EQ(VariantChangeType(&converted, &source, 0, VT_I4), c.result) << source.vt;
        // After a failure only the result code is checked, not the contents of converted.
        if (c.result == S_OK) {
            EXPECT_EQ(converted.vt, VT_I4);
            EXPECT_EQ(converted.lVal, c.value);
        }
        VariantClear(&source);
        VariantClear(&converted);
    }
}

TEST(VariantChangeType, ToShortBooleanAndReal)
{
    // The largest VT_I2 value is 32767.
    VARIANT big = Long(40000);
    VARIANT converted{};
    EXPECT_EQ(VariantChangeType(&converted, &big, 0, VT_I2), DISP_E_OVERFLOW);
    VARIANT text = Text(u"True");
    ASSERT_EQ(VariantChangeType(&converted, &text, 0, VT_BOOL), S_OK);
    EXPECT_EQ(converted.boolVal, VARIANT_TRUE);
    VARIANT zero = Text(u"0");
    ASSERT_EQ(VariantChangeType(&converted, &zero, 0, VT_BOOL), S_OK);
    EXPECT_EQ(converted.boolVal, VARIANT_FALSE);
    // Nonzero numbers become VARIANT_TRUE, so 7 is stored as -1 and not kept as 7.
    VARIANT seven = Long(7);
    ASSERT_EQ(VariantChangeType(&converted, &seven, 0, VT_BOOL), S_OK);
    EXPECT_EQ(converted.boolVal, VARIANT_TRUE);
    VARIANT decimal = Text(u"1.25");
    ASSERT_EQ(VariantChangeType(&converted, &decimal, 0, VT_R8), S_OK);
    EXPECT_EQ(converted.dblVal, 1.25);
    VariantClear(&text);
    VariantClear(&zero);
    VariantClear(&decimal);
}

TEST(VariantChangeType, ToText)
{
    struct Case {
        VARIANT source;
        USHORT flags;
        std::u16string text;
    };
    // Booleans are written as numbers unless VARIANT_ALPHABOOL asks for words. An empty VARIANT
    // gives empty text.
    const Case cases[] = {
        {Long(-42), 0, u"-42"},           {Real(89.6), 0, u"89.6"},       {Real(0.1), 0, u"0.1"},
        {Real(1e20), 0, u"1E+20"},        {Boolean(true), 0, u"-1"},      {Boolean(false), 0, u"0"},
        {Boolean(true), VARIANT_ALPHABOOL, u"True"}, {VARIANT{}, 0, u""},
    };
    for (const Case& c : cases) {
        // No source in this table owns a string, so only the converted text has to be cleared.
        VARIANT source = c.source;
        VARIANT converted{};
        ASSERT_EQ(VariantChangeType(&converted, &source, c.flags, VT_BSTR), S_OK);
        ASSERT_EQ(converted.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(converted.bstrVal, SysStringLen(converted.bstrVal)), c.text);
        VariantClear(&converted);
    }
}

TEST(VariantChangeType, FollowsReferencesAndConvertsInPlace)
{
    // One reference points straight at a LONG, the other at a whole VARIANT that holds a double.
    // In the second case the conversion follows the pointer and then rounds 4.5 to the even 4.
    LONG value = 17;
    VARIANT reference{};
    reference.vt = VT_I4 | VT_BYREF;
    reference.plVal = &value;
    VARIANT inner = Real(4.5);
    VARIANT variantReference{};
    variantReference.vt = VT_VARIANT | VT_BYREF;
    variantReference.pvarVal = &inner;
    VARIANT converted{};
    ASSERT_EQ(VariantChangeType(&converted, &reference, 0, VT_R8), S_OK);
    EXPECT_EQ(converted.dblVal, 17.0);
    ASSERT_EQ(VariantChangeType(&converted, &variantReference, 0, VT_I4), S_OK);
    EXPECT_EQ(converted.lVal, 4);

    // Source and destination are the same VARIANT, so the text has to be read before the result
    // overwrites it.
    VARIANT same = Text(u"12");
    ASSERT_EQ(VariantChangeType(&same, &same, 0, VT_I4), S_OK);
    EXPECT_EQ(same.vt, VT_I4);
    EXPECT_EQ(same.lVal, 12);

    // VT_NULL is not the same as an empty VARIANT: it has no numeric value and is refused, while
    // empty gives 0.
    VARIANT null{};
    null.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&converted, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // An array is not a valid target type, whatever the source holds.
    EXPECT_EQ(VariantChangeType(&converted, &converted, 0, VT_BSTR | VT_ARRAY), DISP_E_BADVARTYPE);
}

} // namespace
