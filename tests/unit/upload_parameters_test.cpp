/*
 * Checks how the members of an upload request become typed parameters, and how a key and an
 * address become a header value and a URL. Each of these functions gives an empty result for input
 * it cannot use, so the tests ask first whether there is a value. Two helpers build complete
 * requests, and the tests for refusals spoil one member at a time, so that a refusal can only come
 * from that member.
 */
#include "upload/upload_parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// Returned by value, so a test can change its copy freely. It has no serviceKey, which lets the
// unchanged request stand for a station without one.
json previewRequest() {
  return {{"reqId", "r"},
          {"cmd", "uploadStage1"},
          {"apiUrl", "http://127.0.0.1:9/api.php"},
          {"eventSlug", "düğün"},
          {"machineId", "M-1"},
          {"previewFile", "/q/a_prev.jpg"},
          {"slideFile", "/q/a_slide.jpg"},
          {"facesJson", "[]"},
          {"localFilename", "IMG_1.JPG"},
          {"uploadId", "u1"}};
}

// photoId is the one required member here that is a number and not a text.
json originalRequest() {
  return {{"reqId", "r"},
          {"cmd", "uploadOriginalHighRes"},
          {"apiUrl", "http://127.0.0.1:9/api.php"},
          {"eventSlug", "e"},
          {"machineId", "M-1"},
          {"photoId", 42},
          {"localPath", "/p/IMG_1.JPG"},
          {"uploadId", "u2"}};
}

TEST(PreviewUploadParameters, AllPresentAreTakenAsGiven) {
  const auto p = qv::upload::readPreviewUploadParameters(previewRequest());
  ASSERT_TRUE(p);
  // Letters outside ASCII come through unchanged, with no escaping at this step.
  EXPECT_EQ(p->eventSlug, "düğün");
  EXPECT_EQ(p->previewFile, "/q/a_prev.jpg");
  EXPECT_EQ(p->uploadId, "u1");
}

TEST(PreviewUploadParameters, MissingOrMistypedRequiredMembers) {
  for (const char* key :
       {"apiUrl", "eventSlug", "machineId", "previewFile", "slideFile", "facesJson", "localFilename"}) {
    // The null stands for leaving the member out and is not sent as a value. Seven members with
    // five variants each make 35 requests.
    for (const json& wrong : {json(), json(7), json(true), json::array(), json::object()}) {
      SCOPED_TRACE(std::string(key) + " = " + wrong.dump());
      json request = previewRequest();
      if (wrong.is_null()) {
        request.erase(key);
      } else {
        request[key] = wrong;
      }
      EXPECT_FALSE(qv::upload::readPreviewUploadParameters(request));
    }
  }
}

// Empty and missing differ: a required text may be empty but has to be there. A mistyped uploadId
// does not refuse the request but reads as empty.
TEST(PreviewUploadParameters, EmptyTextsAreAcceptedAndUploadIdIsOptional) {
  json request = previewRequest();
  request["eventSlug"] = "";
  request["facesJson"] = "";
  request["localFilename"] = "";
  request["uploadId"] = 5;
  const auto p = qv::upload::readPreviewUploadParameters(request);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->eventSlug, "");
  EXPECT_EQ(p->uploadId, "");
  request.erase("uploadId");
  EXPECT_EQ(qv::upload::readPreviewUploadParameters(request)->uploadId, "");
}

TEST(OriginalUploadParameters, PhotoIdMustBeAnIntegralNumber) {
  struct Case {
    json photoId;
    std::optional<std::int64_t> expected;
  };
  // What counts is the value, not how it was written: 42.0 is taken as 42, while 42.5 is refused
  // and not rounded. The text "42" is not converted, and true does not pass for 1.
  const Case cases[] = {{42, 42},
                        {42.0, 42},
                        {-3, -3},
                        {"42", std::nullopt},
                        {42.5, std::nullopt},
                        {true, std::nullopt},
                        {json(), std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photoId.dump());
    json request = originalRequest();
    request["photoId"] = c.photoId;
    const auto p = qv::upload::readOriginalUploadParameters(request);
    // Fatal, so that the value is compared only when both sides agree on whether there is one.
    ASSERT_EQ(p.has_value(), c.expected.has_value());
    if (p) {
      EXPECT_EQ(p->photoId, *c.expected);
    }
  }
}

TEST(OriginalUploadParameters, MissingOrMistypedTexts) {
  for (const char* key : {"apiUrl", "eventSlug", "machineId", "localPath"}) {
    SCOPED_TRACE(key);
    json request = originalRequest();
    request[key] = 1;
    EXPECT_FALSE(qv::upload::readOriginalUploadParameters(request));
    // The same request goes on from the wrong type to no member at all, and both are refused.
    request.erase(key);
    EXPECT_FALSE(qv::upload::readOriginalUploadParameters(request));
  }
  json request = originalRequest();
  request.erase("uploadId");
  EXPECT_EQ(qv::upload::readOriginalUploadParameters(request)->uploadId, "");
}

// `serviceKey` is optional for both commands: a text is taken as it is, anything else reads as no key.
TEST(UploadParameters, ServiceKeyIsAnOptionalText) {
  const std::pair<json, std::string> cases[] = {
      {json("Ab-_9"), "Ab-_9"}, {json(""), ""}, {json(7), ""}, {json(nullptr), ""}, {json::array({"k"}), ""}};
  // One value goes into both kinds of request, so the two readers cannot drift apart on this
  // member.
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    json preview = previewRequest();
    json original = originalRequest();
    preview["serviceKey"] = value;
    original["serviceKey"] = value;
    EXPECT_EQ(qv::upload::readPreviewUploadParameters(preview)->serviceKey, expected);
    EXPECT_EQ(qv::upload::readOriginalUploadParameters(original)->serviceKey, expected);
  }
  EXPECT_EQ(qv::upload::readPreviewUploadParameters(previewRequest())->serviceKey, "");
  EXPECT_EQ(qv::upload::readOriginalUploadParameters(originalRequest())->serviceKey, "");
}

TEST(BearerAuthorization, OnlyAKeyAHeaderCanCarry) {
  using qv::upload::bearerAuthorization;
  EXPECT_EQ(bearerAuthorization("k3Y_-0123"), "Bearer k3Y_-0123");
  EXPECT_EQ(bearerAuthorization("a+b/c=~!"), "Bearer a+b/c=~!");
  // A line break would end the header and start another, so it is refused like the space, the tab,
  // the zero byte, 0x7F and bytes beyond ASCII. An empty key gives no header at all, not a bare
  // "Bearer ".
  for (const std::string& key :
       {std::string(""), std::string("a b"), std::string("a\r\nX-Evil: 1"), std::string("a\tb"),
        std::string("anahtar\xc4\xb1"), std::string("a\0b", 3), std::string("a\x7f")}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(bearerAuthorization(key));
  }
}

TEST(UploadUrl, QueryIsAppendedToUsableHttpAddresses) {
  struct Case {
    const char* apiUrl;
    std::optional<std::string> expected;
  };
  // The scheme is compared without regard to case but kept as written. An address without a
  // scheme, with one other than http or https, or with no host after it gives no URL.
  const Case cases[] = {
      {"http://127.0.0.1:8080/api.php", "http://127.0.0.1:8080/api.php?action=upload_photo"},
      {"https://example.org/x/api.php", "https://example.org/x/api.php?action=upload_photo"},
      {"HTTP://example.org/api.php", "HTTP://example.org/api.php?action=upload_photo"},
      {"", std::nullopt},
      {"api.php", std::nullopt},
      {"ftp://example.org/api.php", std::nullopt},
      {"http://", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apiUrl);
    EXPECT_EQ(qv::upload::uploadUrl(c.apiUrl, "upload_photo"), c.expected);
  }
}

}  // namespace
