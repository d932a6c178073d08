// Conversion speed of the manufacturing XML engine. Documents and schemas
// are generated: P pages of E DWORD elements, plus one page holding an
// element repeated k times. Each conversion direction is timed as a whole
// (file lookup, schema check, templates, pages, output), the way the program
// runs it.
//
// Growth per doubling of P, E or k is read from the reported times; a
// realistic 64 KiB image is about 150 pages of 100 elements.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mfgxml/gen3Xml.h"
#include "quarn/quarn.h"

namespace {

// Owns a temporary directory with a generated schema and document, and keeps the binary made from
// them. Do not copy it: each copy's destructor would remove the same directory. A failed mkdtemp
// or conversion aborts, since there is nothing to time without the input.
struct Workspace {
    std::string dir;
    std::string xml;
    std::vector<uint8_t> image;

    Workspace(int pages, int elements, int copies) {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/mfgxml-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        dir = pattern;
        std::ostringstream xsd;
        xsd << "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
               "<xs:simpleType name=\"DWORD\"><xs:restriction base=\"xs:string\">"
               "<xs:pattern value=\"[0-9A-Fa-f]*\"/></xs:restriction></xs:simpleType>\n"
               "<xs:element name=\"MANUFACTURING\"><xs:complexType><xs:sequence>\n";
        for (int p = 0; p < pages; ++p) {
            xsd << "<xs:element name=\"page" << p << "\" type=\"page" << p << "Type\" minOccurs=\"0\"/>\n";
        }
        xsd << "<xs:element name=\"pageRepeat\" type=\"pageRepeatType\" minOccurs=\"0\"/>\n"
               "</xs:sequence><xs:attribute name=\"Product\" type=\"xs:string\"/>"
               "<xs:attribute name=\"SchemaVersion\" type=\"xs:string\"/></xs:complexType></xs:element>\n";
        // Page p gets the ID 0x100 + p in hex: page 0 has 100, page 511 has 2ff. The IDs stay
        // distinct from the 7F00 of pageRepeat as long as there are fewer than 0x7E00 pages.
        // std::dec is restored because the names are numbered in decimal.
        for (int p = 0; p < pages; ++p) {
            xsd << "<xs:complexType name=\"page" << p << "Type\"><xs:sequence>";
            for (int e = 0; e < elements; ++e) {
                xsd << "<xs:element name=\"value" << e << "\" type=\"DWORD\" default=\"0\" minOccurs=\"0\"/>";
            }
            xsd << "</xs:sequence><xs:attribute name=\"ID\" type=\"xs:string\" fixed=\"" << std::hex << 0x100 + p
                << std::dec << "\"/></xs:complexType>\n";
        }
        // maxOccurs equals the number of entries written below, so the document just fits its
        // schema.
        xsd << "<xs:complexType name=\"pageRepeatType\"><xs:sequence>"
               "<xs:element name=\"entry\" minOccurs=\"0\" maxOccurs=\"" << copies << "\">"
               "<xs:complexType><xs:simpleContent><xs:extension base=\"DWORD\">"
               "<xs:attribute name=\"INDEX\" type=\"xs:string\"/></xs:extension></xs:simpleContent>"
               "</xs:complexType></xs:element>"
               "</xs:sequence><xs:attribute name=\"ID\" type=\"xs:string\" fixed=\"7F00\"/></xs:complexType>\n"
               "</xs:schema>\n";
        // The temporary stream closes at the end of the statement, so the schema is written out
        // before the conversion runs. The name must match the noNamespaceSchemaLocation in the
        // document.
        std::ofstream(dir + "/bench.xsd") << xsd.str();

        std::ostringstream doc;
        doc << "<?xml version=\"1.0\"?>\n<MANUFACTURING xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xsi:noNamespaceSchemaLocation=\"bench.xsd\" Product=\"Vantor\" SchemaVersion=\"03\">\n";
        for (int p = 0; p < pages; ++p) {
            doc << "<page" << p << ">";
            for (int e = 0; e < elements; ++e) {
                // The values vary from element to element and print in hex: page 1, element 2
                // gives 7919 + 209458 = 217377, written 35121. The modulus keeps them to seven
                // digits.
                doc << "<value" << e << ">" << std::hex << (p * 7919 + e * 104729) % 0xFFFFFFF << std::dec
                    << "</value" << e << ">";
            }
            doc << "</page" << p << ">\n";
        }
        doc << "<pageRepeat>";
        // INDEX is decimal and the content hex: entry 10 is written with INDEX 10 and the value a.
        for (int i = 0; i < copies; ++i) doc << "<entry INDEX=\"" << i << "\">" << std::hex << i << std::dec << "</entry>";
        doc << "</pageRepeat>\n</MANUFACTURING>\n";
        xml = dir + "/bench.xml";
        std::ofstream(xml) << doc.str();

        FILE* out = std::tmpfile();
        if (gen3_xml2bin(nullptr, xml.c_str(), out) != 0) std::abort();
        std::rewind(out);
        // An int, so that EOF stays apart from a 0xFF byte in the image.
        int c;
        while ((c = std::fgetc(out)) != EOF) image.push_back(static_cast<uint8_t>(c));
        std::fclose(out);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The workspace is built outside the loop and is not timed. Each pass opens its own temporary
// file, so no conversion writes over the output of another; opening and closing it are part of the
// time.
void xmlToBinary(benchmark::State& state, int pages, int elements, int copies) {
    Workspace w(pages, elements, copies);
    for (auto _ : state) {
        FILE* out = std::tmpfile();
        if (gen3_xml2bin(nullptr, w.xml.c_str(), out) != 0) state.SkipWithError("conversion failed");
        std::fclose(out);
    }
    state.counters["imageBytes"] = static_cast<double>(w.image.size());
}

// The generated document is passed along with the image, and the result goes to out.xml so that
// the input stays the same for each pass.
void binaryToXml(benchmark::State& state, int pages, int elements, int copies) {
    Workspace w(pages, elements, copies);
    const std::string output = w.dir + "/out.xml";
    for (auto _ : state) {
        FILE* in = std::tmpfile();
        std::fwrite(w.image.data(), 1, w.image.size(), in);
        // The write leaves the position at the end, so the file goes back to its start for the
        // conversion to read. This copy is timed too.
        std::rewind(in);
        if (gen3_bin2xml(nullptr, w.xml.c_str(), output.c_str(), in) != 0) state.SkipWithError("conversion failed");
        std::fclose(in);
    }
    state.counters["imageBytes"] = static_cast<double>(w.image.size());
}

// P pages of 16 elements.
void BM_XmlToBinary_Pages(benchmark::State& s) { xmlToBinary(s, static_cast<int>(s.range(0)), 16, 4); }
void BM_BinaryToXml_Pages(benchmark::State& s) { binaryToXml(s, static_cast<int>(s.range(0)), 16, 4); }
// 16 pages of E elements.
void BM_XmlToBinary_Elements(benchmark::State& s) { xmlToBinary(s, 16, static_cast<int>(s.range(0)), 4); }
void BM_BinaryToXml_Elements(benchmark::State& s) { binaryToXml(s, 16, static_cast<int>(s.range(0)), 4); }
// One element repeated k times (4 pages of 4 elements besides).
void BM_XmlToBinary_Copies(benchmark::State& s) { xmlToBinary(s, 4, 4, static_cast<int>(s.range(0))); }
void BM_BinaryToXml_Copies(benchmark::State& s) { binaryToXml(s, 4, 4, static_cast<int>(s.range(0))); }
// About 64 KiB: 150 pages of 100 DWORDs and 256 repeated entries.
void BM_XmlToBinary_Realistic64K(benchmark::State& s) { xmlToBinary(s, 150, 100, 256); }
// 150 * 100 elements of four bytes make 60000 bytes and the 256 entries 1024 more.
void BM_BinaryToXml_Realistic64K(benchmark::State& s) { binaryToXml(s, 150, 100, 256); }

// The schema check the program runs before a conversion (libxml2 compiles
// the schema, then validates): reported for reference, not part of either
// conversion.
void BM_SchemaValidation_Realistic64K(benchmark::State& s) {
    Workspace w(150, 100, 256);
    for (auto _ : s) {
        if (quarn_upMfgXmlValidation(w.xml.c_str(), nullptr) != 0) s.SkipWithError("validation failed");
    }
}

// Sizes 32, 64, 128, 256 and 512; range(0) in the function is the current one.
BENCHMARK(BM_XmlToBinary_Pages)->RangeMultiplier(2)->Range(32, 512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryToXml_Pages)->RangeMultiplier(2)->Range(32, 512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlToBinary_Elements)->RangeMultiplier(2)->Range(32, 512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryToXml_Elements)->RangeMultiplier(2)->Range(32, 512)->Unit(benchmark::kMillisecond);
// Repeats start higher, at 256, and reach 4096, again five sizes.
BENCHMARK(BM_XmlToBinary_Copies)->RangeMultiplier(2)->Range(256, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryToXml_Copies)->RangeMultiplier(2)->Range(256, 4096)->Unit(benchmark::kMillisecond);
// No range here: the functions fix the size themselves.
BENCHMARK(BM_XmlToBinary_Realistic64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryToXml_Realistic64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemaValidation_Realistic64K)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
