// The SOAP wire work of one small request, as the web server's I/O thread
// does it for a method that needs its parameters only: the parse of the
// envelope, and the parse, the answer and the reply text together. Beside
// it the parse of a contact import's batch as the desktop client sends it
// (20 full contacts: 13 numbers and 2 addresses each, about 175 KB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "server/webapps/soap.h"

namespace {

// Times the SOAP reader on two fixed inputs, a short constant envelope and a generated batch, and
// for the short one also the step from request to reply text. Inputs are built before the timed
// loops, so the loops measure only the calls into the SOAP code. The batch text grows by
// appending: import_batch nests loops over contacts, numbers and addresses, and member writes the
// string elements. Each BENCHMARK line registers the function above it with the library, which
// picks the iteration count.
const std::string kAdd =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
    "<SOAP-ENV:Body><add><a xsi:type=\"xsd:int\">2</a><b xsi:type=\"xsd:int\">3</b></add></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

void BM_SoapParse(benchmark::State& state) {
  for (auto _ : state) {
    XMLRPC_REQUEST request = nv::soap_request_parse_xml(kAdd.data(), kAdd.size());
    benchmark::DoNotOptimize(request);
    // Freed inside the loop, so the measured time covers parse and release, and requests do not
    // pile up over the iterations.
    nv::soap_request_free(request);
  }
}
BENCHMARK(BM_SoapParse);

void BM_SoapAnswerAdd(benchmark::State& state) {
  // One context serves all iterations; its construction stays outside the timing.
  nv::soap_call_context context;
  for (auto _ : state) {
    std::string reply =
        nv::wsx_soap_respond(nv::soap_request_parse_xml(kAdd.data(), kAdd.size()), nv::soap_method_add, context);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_SoapAnswerAdd);

// A scalar member as the client writes it.
void member(std::string& out, const char* name, const std::string& text) {
  out += "<" + std::string(name) + " xsi:type=\"xsd:string\">" + text + "</" + name + ">\n";
}

std::string import_batch(int contacts) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:xsd1=\"urn:nvsock:types\">\n"
      "<SOAP-ENV:Body>\n<contactImportContacts>\n<sid xsi:type=\"xsd:string\">12345678901234567890123456789012</sid>\n"
      "<contacts xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd1:ContactObject[" +
      std::to_string(contacts) + "]\">\n";
  for (int i = 0; i < contacts; ++i) {
    out += "<item>\n";
    // Five digits for i below 90000, so contacts have equal length: i = 19 gives 10019, and with k
    // = 12 the number "0521 1001912".
    const std::string n = std::to_string(10000 + i);
    for (const char* name : {"id", "image", "name", "firstname", "middlename", "company", "title", "position",
                             "birthday", "owner", "permissions"})
      member(out, name, std::string(name) == "name" ? "Name" + n : "M\xc3\xbcller &amp; S\xc3\xb6hne");
    // The 13 is written out here and must match the bound of the loop below.
    out += "<communications xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd1:CommunicationObject[13]\">\n";
    for (int k = 0; k < 13; ++k) {
      out += "<item>\n";
      member(out, "number", "0521 " + n + std::to_string(k));
      member(out, "realnumber", "+49521" + n + std::to_string(k));
      for (const char* name : {"description", "type", "kind", "pb_index", "pb_name"}) member(out, name, "fon");
      for (const char* name : {"standard", "powerdial", "rings"})
        out += "<" + std::string(name) + " xsi:type=\"xsd:int\">0</" + name + ">\n";
      out += "</item>\n";
    }
    out +=
        "</communications>\n<addresses xsi:type=\"SOAP-ENC:Array\" "
        "SOAP-ENC:arrayType=\"xsd1:AddressObject[2]\">\n";
    for (int k = 0; k < 2; ++k) {
      out += "<item>\n";
      // The street literal is split after \x9f because a hex escape takes every hex digit that
      // follows, and the "e" would become part of it.
      for (const char* name : {"street", "zip", "city", "country", "province", "description", "kind"})
        member(out, name,
               "Hauptstra\xc3\x9f"
               "e " +
                   n);
      out += "</item>\n";
    }
    out += "</addresses>\n</item>\n";
  }
  return out +
         "</contacts>\n<checkdup xsi:type=\"xsd:boolean\">true</checkdup>\n</contactImportContacts>\n"
         "</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
}

void BM_SoapParseImportBatch(benchmark::State& state) {
  const std::string batch = import_batch(20);
  for (auto _ : state) {
    XMLRPC_REQUEST request = nv::soap_request_parse_xml(batch.data(), batch.size());
    benchmark::DoNotOptimize(request);
    nv::soap_request_free(request);
  }
  // Total bytes over all iterations, from which the library reports throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_SoapParseImportBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
