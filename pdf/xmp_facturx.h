#pragma once
// The XMP packet of a Factur-X invoice: PDF/A-3B identification, Dublin Core,
// producer and dates, and the Factur-X extension schema with its properties.
#include <string>

namespace ridara::facturx {

struct XmpFields {
    std::string title;         // dc:title
    std::string author;        // dc:creator
    std::string subject;       // dc:description
    std::string producer;      // pdf:Producer
    std::string creator_tool;  // xmp:CreatorTool
    std::string date;          // xmp:CreateDate and xmp:ModifyDate, e.g. 2025-03-07T10:15:30+00:00
    std::string level_text;    // fx:ConformanceLevel, e.g. EN 16931
};

// The whole packet in UTF-8: the opening xpacket instruction, the indented
// x:xmpmeta element with every non-ASCII character as a character reference,
// and the closing instruction, joined by line feeds, without a final one.
std::string xmp_packet(const XmpFields& fields);

}  // namespace ridara::facturx
