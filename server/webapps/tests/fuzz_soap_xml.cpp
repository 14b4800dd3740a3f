// Fuzz target: the SOAP request reader on arbitrary bodies. Whatever it
// reads must be answerable, and no value it builds nests deeper than the
// reader's bound.
#include <cstdlib>

#include "cmake/fuzz_input.h"
#include "server/webapps/soap.h"

namespace {

int depth_of(XMLRPC_VALUE v) {
  if (!v || XMLRPC_GetValueType(v) != xmlrpc_vector) return 0;
  int deepest = 0;
  for (XMLRPC_VALUE kid = XMLRPC_VectorRewind(v); kid; kid = XMLRPC_VectorNext(v)) {
    int d = depth_of(kid);
    if (d > deepest) deepest = d;
  }
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body = nvfuzz::text(data, size);
  XMLRPC_REQUEST request = nv::soap_request_parse_xml(body.data(), body.size());
  if (!request) return 0;
  XMLRPC_VALUE error = XMLRPC_RequestGetError(request);
  if (!error && depth_of(XMLRPC_RequestGetData(request)) > nv::soap_max_depth) std::abort();
  XMLRPC_RequestSetRequestType(request, xmlrpc_request_response);
  if (!error && XMLRPC_RequestGetData(request)) {
    if (nv::soap_reply_text(request).empty()) std::abort();
  }
  if (error) XMLRPC_CleanupValue(error);
  XMLRPC_RequestFree(request, 1);
  nv::soap_array_types_clear();
  return 0;
}
