// The SOAP wire work of one small request, as the web server's I/O thread
// does it for a method that needs its parameters only: the parse of the
// envelope, and the parse, the answer and the reply text together.
#include <benchmark/benchmark.h>

#include <string>

#include "server/webapps/soap.h"

namespace {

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
    nv::soap_request_free(request);
  }
}
BENCHMARK(BM_SoapParse);

void BM_SoapAnswerAdd(benchmark::State& state) {
  nv::soap_call_context context;
  for (auto _ : state) {
    std::string reply =
        nv::wsx_soap_respond(nv::soap_request_parse_xml(kAdd.data(), kAdd.size()), nv::soap_method_add, context);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_SoapAnswerAdd);

}  // namespace
