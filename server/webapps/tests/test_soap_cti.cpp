// What the SOAP methods tell the CTI hub (picture notices and the changed
// configuration at control-port clients, dial requests at the simulated PBX)
// and the extension information from the pool "local", with a real nvsock.
#include <string>

#include "server/cti/tests/ctrl_fixture.h"
#include "server/webapps/tests/soap_rig.h"

using namespace cti_test;

namespace {

class SoapCti : public server_fixture {
 protected:
  // The contact application registers the SOAP methods.
  SoapCti() { ini_extra = "[app]\ncontact=1\n"; }
  // Posts a request to "/soap" of the rig's server; the reply body.
  std::string call(const std::string& method, const std::string& params) {
    write("request.xml", soap_test::envelope(method, params));
    return soap_test::run("curl -s -m 10 --retry 30 --retry-connrefused --retry-delay 1 --data-binary @'" +
                          (dir / "request.xml").string() + "' http://127.0.0.1:" + std::to_string(base + 80) + "/soap");
  }
  // The next line holding the text, within the time-out.
  static std::string line_with(line_client& c, const std::string& text) {
    for (int i = 0; i < 20; ++i) {
      auto l = c.line(5000);
      if (!l) break;
      if (l->find(text) != std::string::npos) return *l;
    }
    return "";
  }
  std::string anna = soap_test::login("anna", "annapw");
};

TEST_F(SoapCti, PictureNoticesReachEveryClient) {
  start(false);
  ASSERT_EQ(
      soap_test::run("sqlite3 '" + (dir / "dbf" / "contact.db").string() +
                     "' \"INSERT INTO contact (id, name, owner, permissions) VALUES (40, 'Pic', 'anna', 0);\" 2>&1"),
      "");
  line_client bob = client("ctibob:bobpw");
  std::string gif = "<image xsi:type=\"SOAP-ENC:base64\">R0lGODlhAQABAAAAADs=</image>";
  EXPECT_NE(call("contactSetImage", anna + soap_test::str("id", "40") + gif + soap_test::str("token", "t1"))
                .find(">1</status>"),
            std::string::npos);
  EXPECT_EQ(line_with(bob, "changed"), "||@anna|*|changed key=\"con_images\" token=\"t1\" \n");
  std::string item = "<item>" + soap_test::str("number", "21") + gif + "</item>";
  EXPECT_NE(call("pbxSetExtImages", anna + "<exts xsi:type=\"SOAP-ENC:Array\">" + item + "</exts>").find(">1</status>"),
            std::string::npos);
  EXPECT_EQ(line_with(bob, "changed"), "||@anna|*|changed key=\"ext_images\" token=\"\" \n");
  EXPECT_TRUE(fs::exists(dir / "images" / "ext_0021.img"));

  // The job function of a job script tells every client of the new
  // configuration.
  line_client job = client("jobadmin:adminpw");
  ASSERT_TRUE(job.send("create num=\"1\" job1=\"job_func 1 client_cfg_notify admin\"\n"));
  EXPECT_EQ(line_with(bob, "changed"), "||@admin|*|changed key=\"config\" \n");
}

TEST_F(SoapCti, DialRequestsReachThePbx) {
  start();
  wait_link();
  EXPECT_NE(call("contactDial", anna + soap_test::str("number", "0891234") + soap_test::str("extn", "21"))
                .find(">true</response>"),
            std::string::npos);
  EXPECT_TRUE(wait_cti_command("P21DIAL10891234"));
  // Another user's extension: refused, nothing queued; a quote in the
  // number cannot add a pair of its own.
  EXPECT_NE(call("contactDial", anna + soap_test::str("number", "0891234") + soap_test::str("extn", "22"))
                .find(">false</response>"),
            std::string::npos);
  call("contactDial", anna + soap_test::str("number", "5\" user=\"22") + soap_test::str("extn", "21"));
  EXPECT_NE(call("contactDial", anna + soap_test::str("number", "0307") + soap_test::str("extn", "21"))
                .find(">true</response>"),
            std::string::npos);
  EXPECT_TRUE(wait_cti_command("P21DIAL10307"));
  for (const auto& e : pbx->log().snapshot()) {
    if (e.kind == 'F' && e.opcode == 0x72 && e.data.size() >= 2) {
      EXPECT_EQ(std::string(e.data.begin() + 1, e.data.end() - 1).find("P22"), std::string::npos);
    }
  }
}

// With the simulated PBX's demo configuration loaded as the pool "local"
// (first extension slot 0, numbers from the number plan).
TEST_F(SoapCti, InfosFromTheLocalPoolWithPictures) {
  start();
  wait_link();
  const std::string exts = "<exts xsi:type=\"SOAP-ENC:Array\">" + soap_test::num("item", 10) +
                           soap_test::num("item", 11) + soap_test::num("item", 120) + "</exts>";
  // Without a loaded pool: an empty array.
  EXPECT_NE(call("contactGetExtInfos", anna + exts).find("xsd1:ExtInfo[0]"), std::string::npos);

  load_demo_pool();
  if (HasFatalFailure()) return;

  // anna sets the picture of her phone 21 (slot 10).
  std::string gif = "<image xsi:type=\"SOAP-ENC:base64\">R0lGODlhAQABAAAAADs=</image>";
  EXPECT_NE(
      call("pbxSetExtImages", anna + "<exts>" + "<item>" + soap_test::str("number", "21") + gif + "</item>" + "</exts>")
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
  EXPECT_NE(reply.find("<image xsi:type=\"SOAP-ENC:base64\">R0lGODlhAQABAAAAADs=</image>\n    </item>\n    <item>\n"
                       "     <ext xsi:type=\"xsd:int\">11</ext>\n"
                       "     <number xsi:type=\"xsd:string\">22</number>"),
            std::string::npos)
      << reply;
  EXPECT_EQ(soap_test::count_of(reply, "<image"), 1);
  // nvdesk's SOAP writer names an array's items by their type.
  const std::string typed = "<exts xsi:type=\"SOAP-ENC:Array\"><xsd:int>10</xsd:int><xsd:int>11</xsd:int></exts>";
  EXPECT_NE(call("pbxGetExtInfos", anna + typed).find("xsd1:ExtInfo[2]"), std::string::npos);
}

}  // namespace
