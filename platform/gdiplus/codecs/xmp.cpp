#include "gdiplus/codecs/xmp.h"

#include "gdiplus/codecs/exif.h"

#include <string_view>

namespace gdiplus_engine {

namespace {

// The length of the UTF-8 sequence at text[i], 0 when it is not valid UTF-8.
std::size_t SequenceLength(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead < 0xE0)
        length = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
        length = 3;
    else if (lead >= 0xF0 && lead < 0xF5)
        length = 4;
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// The text as XML character data: markup characters escaped, characters XML cannot hold
// (controls other than tab and line ends) left out, and bytes that are not UTF-8 taken as
// Latin-1, so that the packet is well-formed whatever the item holds.
void AppendEscaped(std::string& out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = SequenceLength(text, i);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back(static_cast<char>(0xC0 | byte >> 6));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
            ++i;
            continue;
        }
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out.append(text.substr(i, length));
        }
        i += length;
    }
}

struct DublinCoreField {
    PROPID id;
    const char* name;
    const char* container;  // rdf:Alt for language alternatives, rdf:Seq for ordered lists
};

constexpr DublinCoreField kFields[] = {
    {PropertyTagImageTitle, "title", "rdf:Alt"},
    {PropertyTagImageDescription, "description", "rdf:Alt"},
    {PropertyTagArtist, "creator", "rdf:Seq"},
    {PropertyTagCopyright, "rights", "rdf:Alt"},
};

std::string TextPacket(const PropertyStore& items)
{
    std::string fields;
    for (const DublinCoreField& field : kFields) {
        const std::string_view text = items.Text(field.id);
        if (text.empty())
            continue;
        const bool alternative = std::string_view(field.container) == "rdf:Alt";
        fields += std::string("   <dc:") + field.name + "><" + field.container + "><rdf:li" +
                  (alternative ? " xml:lang=\"x-default\">" : ">");
        AppendEscaped(fields, text);
        fields += std::string("</rdf:li></") + field.container + "></dc:" + field.name + ">\n";
    }
    if (fields.empty())
        return {};
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n" +
           fields +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

} // namespace

std::string XmpPacket(const PropertyStore& items)
{
    if (const Property* kept = items.Find(kXmpItem); kept && !kept->value.empty())
        return std::string(kept->value.begin(), kept->value.end());
    return TextPacket(items);
}

} // namespace gdiplus_engine
