// Extension information with the simulated PBX's demo configuration loaded
// as the pool "local" (first extension slot 0, numbers from the number plan).
#include <string>

#include "server/cti/tests/ctrl_fixture.h"
#include "server/webapps/tests/soap_rig.h"
#include "tools/pbxsim/pool.h"

using namespace cti_test;

namespace {

class SoapExt : public server_fixture {
 protected:
  // The request goes through a file, so quotes in the XML never meet the shell, and --data-binary
  // posts its bytes unchanged. Each call overwrites the file. curl does not retry here, so the
  // server must already be listening.
  std::string call(const std::string& method, const std::string& params) {
    write("request.xml", soap_test::envelope(method, params));
    return soap_test::run("curl -s -m 10 --data-binary @'" + (dir / "request.xml").string() + "' http://127.0.0.1:" +
                          std::to_string(base + 80) + "/soap");
  }
};

TEST_F(SoapExt, InfosFromTheLocalPoolWithPictures) {
  start();
  wait_link();
  const std::string anna = soap_test::login("anna", "annapw");
  // In the demo pool slots 10 and 11 are the extensions 21 and 22; slot 120 yields no item, so
  // three slots asked give an array of two below.
  const std::string exts = "<exts xsi:type=\"SOAP-ENC:Array\">" + soap_test::num("item", 10) +
                           soap_test::num("item", 11) + soap_test::num("item", 120) + "</exts>";
  // Without a loaded pool: an empty array.
  EXPECT_NE(call("contactGetExtInfos", anna + exts).find("xsd1:ExtInfo[0]"), std::string::npos);

  std::string error;
  ASSERT_TRUE(pbxsim::write_pool_file((dir / "local.lnvf").string(), pbxsim::demo_table(), error)) << error;
  line_client job = client("jobadmin:adminpw");
  ASSERT_TRUE(job.send("create num=\"1\" job1=\"job_cfgpool 0 load local " + (dir / "local.lnvf").string() + "\"\n"));
  // The answer to create must be read here, or the loop below would take it for the first progress
  // answer and stay one line behind.
  ASSERT_EQ(job.line(), "ok nr=\"1\" \n");
  bool done = false;
  // Each pass sends one request and reads one line; a missing line counts as not done.
  for (int i = 0; i < 100 && !done; ++i) {
    job.send("progress nr=\"1\"\n");
    done = job.line().value_or("").find("state=\"5\"") != std::string::npos;
  }
  ASSERT_TRUE(done);

  // anna sets the picture of her phone 21 (slot 10).
  std::string gif = "<image xsi:type=\"SOAP-ENC:base64\">R0lGODlhAQABAAAAADs=</image>";
  EXPECT_NE(call("pbxSetExtImages", anna + "<exts>" + "<item>" + soap_test::str("number", "21") + gif + "</item>" +
                                        "</exts>")
                .find(">1</status>"),
            std::string::npos);
  std::string reply = call("pbxGetExtInfos", anna + exts);
  EXPECT_NE(reply.find("SOAP-ENC:arrayType=\"xsd1:ExtInfo[2]\">\n"
                       "    <item>\n"
                       "     <ext xsi:type=\"xsd:int\">10</ext>\n"
                       "     <number xsi:type=\"xsd:string\">21</number>\n"
                       "     <name xsi:type=\"xsd:string\">Ext 21</name>\n"),
            std::string::npos)
      << reply;
  // The picture was set by number 21 and comes back with slot 10. Matching across the item border
  // also checks that slot 11 follows directly.
  EXPECT_NE(reply.find("<image xsi:type=\"SOAP-ENC:base64\">R0lGODlhAQABAAAAADs=</image>\n    </item>\n    <item>\n"
                       "     <ext xsi:type=\"xsd:int\">11</ext>\n"
                       "     <number xsi:type=\"xsd:string\">22</number>"),
            std::string::npos)
      << reply;
  // Extension 22 has no picture, so its item has no image element, not even an empty one.
  EXPECT_EQ(soap_test::count_of(reply, "<image"), 1);
}

}  // namespace
