// Printing for real: GTK's print operation writes the page through its PDF path and through a
// CUPS queue (cups-pdf); the pages are read back with poppler-utils.

#include "harness.h"

#include "print/page_geometry.h"
#include "print/print_photo_gtk.h"
#include "print/printers_cups.h"

#include "../support/test_images.h"
#include "../unit/vips_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using print::Rect;
using print::Size;

constexpr guint32 kBody = 0x1f3a93ff;  // dark blue
constexpr guint32 kBand = 0xe01010ff;  // red, along the photo's top edge when it stands upright
// tests/support/start-cups has cups-pdf write the queue's PDFs here.
const fs::path kCupsPdfFolder = "/var/tmp/quorvel-cups-pdf";

struct ToolResult {
  bool ran = false;
  int status = -1;
  std::string out;
  std::string err;
};

ToolResult runTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ToolResult result;
  gchar* out = nullptr;
  gchar* err = nullptr;
  int wait = 0;
  result.ran =
      g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait, nullptr);
  if (result.ran) {
    result.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
    result.out = out ? out : "";
    result.err = err ? err : "";
  }
  g_free(out);
  g_free(err);
  return result;
}

struct PdfPage {
  int pages = 0;
  Size size;  // points
};

PdfPage readPdfInfo(const fs::path& pdf) {
  const ToolResult info = runTool({"pdfinfo", pdf.string()});
  PdfPage page;
  std::smatch m;
  if (std::regex_search(info.out, m, std::regex(R"(Pages:\s+(\d+))"))) page.pages = std::stoi(m[1]);
  if (std::regex_search(info.out, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) {
    page.size = {std::stod(m[1]), std::stod(m[2])};
  }
  return page;
}

fs::path makeTempFolder() {
  gchar* dir = g_dir_make_tmp("qv-print-XXXXXX", nullptr);
  fs::path path(dir);
  g_free(dir);
  return path;
}

// Renders the first page at 72 dpi: one pixel per point.
common::GObjectPtr<GdkPixbuf> renderPage(const fs::path& pdf) {
  const fs::path folder = makeTempFolder();
  const ToolResult r = runTool(
      {"pdftoppm", "-r", "72", "-png", "-singlefile", "-f", "1", "-l", "1", pdf.string(), (folder / "page").string()});
  common::GObjectPtr<GdkPixbuf> page;
  if (r.ran && r.status == 0) page.reset(gdk_pixbuf_new_from_file((folder / "page.png").c_str(), nullptr));
  fs::remove_all(folder);
  return page;
}

struct Rgb {
  int r, g, b;
};

Rgb pixelAt(GdkPixbuf* image, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2]};
}

bool isWhite(Rgb c) { return c.r > 235 && c.g > 235 && c.b > 235; }
bool isBand(Rgb c) { return c.r > 170 && c.g < 90 && c.b < 90; }
bool isBody(Rgb c) { return c.r < 90 && c.g < 110 && c.b > 100; }

// The bounding box of everything that is not white: where the photo landed.
std::optional<Rect> inkBox(GdkPixbuf* image) {
  const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
  int left = w, top = h, right = -1, bottom = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (isWhite(pixelAt(image, x, y))) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return Rect{double(left), double(top), double(right - left + 1), double(bottom - top + 1)};
}

// The shared page setup's paper in points, turned the way a photo of `shown` size prints.
Size expectedPaper(Size shown) {
  GtkPaperSize* paper = gtk_page_setup_get_paper_size(print::sharedPrintSetup().pageSetup);
  const double a = gtk_paper_size_get_width(paper, GTK_UNIT_POINTS);
  const double b = gtk_paper_size_get_height(paper, GTK_UNIT_POINTS);
  const bool landscape = print::orientationFor(shown) == print::Orientation::Landscape;
  return landscape ? Size{std::max(a, b), std::min(a, b)} : Size{std::min(a, b), std::max(a, b)};
}

enum class Sheet { AsPrinted, MayBeTurned };

// Checks one printed page: one page of the expected paper, the photo exactly where the geometry
// puts it with white around it, and upright (its band at the top). A PostScript queue may lay a
// landscape page on a portrait sheet turned a quarter to the left (the page's top edge along the
// sheet's left edge); `MayBeTurned` accepts that too.
void expectPrintedPage(const fs::path& pdf, Size shown, Sheet sheet = Sheet::AsPrinted) {
  ASSERT_TRUE(fs::exists(pdf)) << pdf;
  const Size paper = expectedPaper(shown);
  const PdfPage info = readPdfInfo(pdf);
  EXPECT_EQ(info.pages, 1);
  const bool turned = sheet == Sheet::MayBeTurned && paper.width > paper.height &&
                      std::abs(info.size.width - paper.height) < 1.0 && std::abs(info.size.height - paper.width) < 1.0;
  EXPECT_NEAR(info.size.width, turned ? paper.height : paper.width, 1.0);
  EXPECT_NEAR(info.size.height, turned ? paper.width : paper.height, 1.0);

  const auto page = renderPage(pdf);
  ASSERT_TRUE(page) << "pdftoppm could not render " << pdf;
  auto expected = print::imageRectOnPage(paper, shown);
  ASSERT_TRUE(expected);
  if (turned) *expected = {expected->y, paper.width - expected->x - expected->width, expected->height, expected->width};
  const auto ink = inkBox(page.get());
  ASSERT_TRUE(ink) << "the page is blank";
  EXPECT_NEAR(ink->x, expected->x, 2.0);
  EXPECT_NEAR(ink->y, expected->y, 2.0);
  EXPECT_NEAR(ink->width, expected->width, 2.5);
  EXPECT_NEAR(ink->height, expected->height, 2.5);

  // Inside the photo: near its top edge (the sheet's left edge when turned) and in its middle.
  const int nearTopX = int(turned ? ink->x + ink->width * 0.1 : ink->x + ink->width / 2);
  const int nearTopY = int(turned ? ink->y + ink->height / 2 : ink->y + ink->height * 0.1);
  const int middleX = int(turned ? ink->x + ink->width * 0.6 : ink->x + ink->width / 2);
  const int middleY = int(turned ? ink->y + ink->height / 2 : ink->y + ink->height * 0.6);
  const Rgb nearTop = pixelAt(page.get(), nearTopX, nearTopY);
  const Rgb middle = pixelAt(page.get(), middleX, middleY);
  EXPECT_TRUE(isBand(nearTop)) << "top of the photo: " << nearTop.r << "," << nearTop.g << "," << nearTop.b;
  EXPECT_TRUE(isBody(middle)) << "middle of the photo: " << middle.r << "," << middle.g << "," << middle.b;
}

// Points the shared settings at GTK's print-to-file printer writing a PDF to `pdf`, as a user's
// choice in the print dialog would.
void printSharedSettingsToFile(const fs::path& pdf) {
  GtkPrintSettings* shared = print::sharedPrintSetup().settings;
  gtk_print_settings_set_printer(shared, "Print to File");
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(shared, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
}

json printRequest(const std::string& imageBytes, json extra = json::object()) {
  json request = {{"cmd", "printPhoto"}, {"imageB64", encodeBase64(imageBytes)}};
  request.update(extra);
  return request;
}

std::string settingsSnapshot() {
  GKeyFile* file = g_key_file_new();
  gtk_print_settings_to_key_file(print::sharedPrintSetup().settings, file, nullptr);
  gtk_page_setup_to_key_file(print::sharedPrintSetup().pageSetup, file, nullptr);
  gchar* text = g_key_file_to_data(file, nullptr, nullptr);
  std::string out(text);
  g_free(text);
  g_key_file_free(file);
  return out;
}

// Makes sure the CUPS server and its PDF queue run (tests/support/start-cups); the queue's name,
// or "" with the reason in `why`.
std::string cupsPdfQueue(std::string& why) {
  const ToolResult r = runTool({(sourceDir() / "tests" / "support" / "start-cups").string()});
  std::string queue = r.out.substr(0, r.out.find('\n'));
  if (!r.ran || queue.empty()) {
    why = r.ran ? r.err : "tests/support/start-cups did not run";
    return "";
  }
  const auto printers = print::listCupsPrinters().names;
  if (std::find(printers.begin(), printers.end(), queue) == printers.end()) {
    why = "CUPS does not list the queue " + queue;
    return "";
  }
  return queue;
}

std::set<fs::path> pdfsIn(const fs::path& folder) {
  std::set<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".pdf") found.insert(entry.path());
  }
  return found;
}

struct PageCase {
  const char* name;
  int pixelWidth;
  int pixelHeight;
  Band band;        // where the band lies in the stored pixels
  int orientation;  // EXIF orientation, 0 for none
  Size shown;       // the photo as it stands after its orientation
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PrintToFile : public ::testing::TestWithParam<PageCase> {};

TEST_P(PrintToFile, SilentPrintPutsThePhotoOnOnePageAsTheGeometrySays) {
  const PageCase& c = GetParam();
  GuiHarness h;
  const fs::path folder = makeTempFolder();
  const fs::path pdf = folder / "page.pdf";
  printSharedSettingsToFile(pdf);

  std::string photo = makeBandedImage("jpeg", c.pixelWidth, c.pixelHeight, kBody, kBand, c.band);
  if (c.orientation) photo = withExifOrientation(photo, c.orientation);
  const auto reply = h.request(printRequest(photo, {{"silent", true}}), 60000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", true}}));
  expectPrintedPage(pdf, c.shown);

  // The page holds the one photo at its own pixel size: nothing was resampled on the way. An
  // upright JPEG travels as it came; a turned one as its turned pixels.
  const ToolResult images = runTool({"pdfimages", "-list", pdf.string()});
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(images.out, m, std::regex(R"(\n\s*1\s+0\s+image\s+(\d+)\s+(\d+)\s+\S+\s+\d+\s+\d+\s+(\S+))")))
      << images.out;
  EXPECT_EQ(std::stoi(m[1]), int(c.shown.width));
  EXPECT_EQ(std::stoi(m[2]), int(c.shown.height));
  EXPECT_EQ(m[3].str(), c.orientation == 0 ? "jpeg" : "image");
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Photos, PrintToFile,
                         ::testing::Values(PageCase{"landscape", 1500, 1000, Band::Top, 0, {1500, 1000}},
                                           PageCase{"portrait", 1000, 1500, Band::Top, 0, {1000, 1500}},
                                           PageCase{"square_prints_landscape", 1200, 1200, Band::Top, 0, {1200, 1200}},
                                           PageCase{"small_photo_is_enlarged", 90, 60, Band::Top, 0, {90, 60}},
                                           // Stored on its side (band on the left); EXIF 6 turns it upright.
                                           PageCase{
                                               "portrait_shot_on_its_side", 1500, 1000, Band::Left, 6, {1000, 1500}}),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// An iPhone's HEIC photo (the page cannot decode it and sends the original): the station decodes it
// itself and the page looks as a JPEG's does.
TEST(PrintToFileHeic, SilentPrintPutsTheHeicPhotoOnOnePage) {
  GuiHarness h;
  const fs::path folder = makeTempFolder();
  const fs::path pdf = folder / "page.pdf";
  printSharedSettingsToFile(pdf);
  const std::string png = makeBandedImage("png", 1500, 1000, kBody, kBand, Band::Top);
  startVipsForTests();
  const std::string heic = encodeImage(vips_image_new_from_buffer(png.data(), png.size(), "", nullptr), ".heic[Q=95]");
  ASSERT_FALSE(heic.empty()) << "libvips cannot write HEIF here";
  const auto reply = h.request(printRequest(heic, {{"silent", true}}), 60000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", true}}));
  expectPrintedPage(pdf, {1500, 1000});
  fs::remove_all(folder);
}

// The station's own page prints a published photo: its slide left with the upload, so the station
// makes it again from the photo and prints it ("printPhotoFile"): the page never decodes the original.
TEST(PrintFromThePage, PublishedPhotoIsPrintedFromTheSlideTheStationMakesAgain) {
  GuiHarness h({.resourceRoot = binaryDir() / "web", .extraBody = ""});
  // Which workers the page starts, from before its first script runs.
  WebKitUserScript* workers = webkit_user_script_new(
      "window.__workers = []; { const Started = window.Worker; window.Worker = class extends Started {"
      " constructor(url, options) { super(url, options); window.__workers.push(String(url)); } }; }",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(h.webView()), workers);
  webkit_user_script_unref(workers);

  const fs::path hot = h.home() / "Canli_Cekim";
  fs::create_directories(hot);
  const std::string jpeg = makeBandedImage("jpeg", 3600, 2400, kBody, kBand, Band::Top);
  const fs::path photo = hot / "DSC_0001.JPG";
  std::ofstream(photo, std::ios::binary) << jpeg;
  const std::string key = photo.string() + "|DSC_0001.JPG_" + std::to_string(jpeg.size());
  fs::create_directories(h.storageRoot());
  std::ofstream(h.storageRoot() / "config.json")
      << json{{"version", 3}, {"hotFolder", hot.string()}, {"sendFaces", false}, {"silentPrint", true}}.dump();
  std::ofstream(h.storageRoot() / "processed_files.json")
      << json{{"version", 2},
              {"files",
               {{key, {{"name", "DSC_0001.JPG"}, {"path", photo.string()}, {"photoId", 7}, {"at", 1797000004000}}}}}}
             .dump();
  const fs::path folder = makeTempFolder();
  const fs::path pdf = folder / "page.pdf";
  printSharedSettingsToFile(pdf);

  webkit_web_view_load_uri(h.webView(), "qvapp://local/app.html");
  ASSERT_TRUE(h.pumpUntil(
      [&] { return h.evalJs("window.__qvStation?.items()[0]?.state === 'uploaded' ? true : false") == true; }, 30000))
      << h.evalJs("JSON.stringify(window.__qvStation?.items() ?? null)").dump();
  const json reply =
      h.callAsync("return await window.__qvStation.print(window.__qvStation.items()[0].qid);", 60000);
  EXPECT_EQ(reply, json({{"ok", true}}));
  expectPrintedPage(pdf, {2560, 1707});
  // The page holds the slide's pixels: 2560 wide, as preparing stores it.
  const ToolResult images = runTool({"pdfimages", "-list", pdf.string()});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(images.out, m, std::regex(R"(\n\s*1\s+0\s+image\s+(\d+)\s+(\d+))"))) << images.out;
  EXPECT_EQ(std::stoi(m[1]), 2560);
  EXPECT_EQ(std::stoi(m[2]), 1707);
  const json started = h.evalJs("window.__workers");
  for (const auto& url : started) EXPECT_EQ(url.get<std::string>().find("prepare_worker"), std::string::npos) << url;
  fs::remove_all(folder);
}

TEST(PrintToCups, SilentPrintToTheQueueYieldsAPdfAndTheQueueIsListed) {
  std::string why;
  const std::string queue = cupsPdfQueue(why);
  if (queue.empty()) GTEST_SKIP() << "no CUPS server with a PDF queue here: " << why;

  GuiHarness h;
  const auto state = h.request({{"cmd", "getSystemState"}});
  ASSERT_TRUE(state);
  const auto printers = (*state)["printers"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(printers.begin(), printers.end(), queue), printers.end()) << state->dump();

  const auto before = pdfsIn(kCupsPdfFolder);
  const std::string photo = makeBandedImage("jpeg", 1500, 1000, kBody, kBand, Band::Top);
  const auto reply = h.request(printRequest(photo, {{"silent", true}, {"printerName", queue}}), 60000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", true}}));

  // cups-pdf writes the file once the queue has run the job.
  fs::path printed;
  const bool arrived = h.pumpUntil(
      [&] {
        for (const auto& p : pdfsIn(kCupsPdfFolder)) {
          if (!before.count(p) && readPdfInfo(p).pages > 0) printed = p;
        }
        return !printed.empty();
      },
      90000);
  ASSERT_TRUE(arrived) << "no new PDF in " << kCupsPdfFolder;
  expectPrintedPage(printed, {1500, 1000}, Sheet::MayBeTurned);
}

// Runs `request` while answering the print dialog from a timeout callback with `response`;
// `seenDialog` tells whether the real GtkPrintUnixDialog was up, for the main window.
std::optional<json> requestAnsweringPrintDialog(GuiHarness& h, const json& request, int response, bool& seenDialog) {
  struct Answer {
    GtkWindow* mainWindow;
    int response;
    bool* seen;
    bool answered = false;
  } answer{h.delegate().window(), response, &seenDialog};
  const guint poll = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        // GtkPrintUnixDialog, looked up by name: its header lives outside GTK's default include path.
        GtkWidget* dialog = findDialog(g_type_from_name("GtkPrintUnixDialog"));
        if (!dialog || a->answered) return G_SOURCE_CONTINUE;
        // Accepting needs a chosen printer: wait until the dialog has found one.
        if (a->response == GTK_RESPONSE_OK) {
          GObject* printer = nullptr;
          g_object_get(dialog, "selected-printer", &printer, nullptr);
          if (!printer) return G_SOURCE_CONTINUE;
          g_object_unref(printer);
        }
        *a->seen = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == a->mainWindow;
        a->answered = true;
        gtk_dialog_response(GTK_DIALOG(dialog), a->response);
        return G_SOURCE_CONTINUE;
      },
      &answer);
  auto reply = h.request(request, 60000);
  g_source_remove(poll);
  return reply;
}

class PrintDialog : public ::testing::TestWithParam<json> {};

TEST_P(PrintDialog, CancellingTheDialogAnswersNotOkWithoutError) {
  GuiHarness h;
  const fs::path folder = makeTempFolder();
  printSharedSettingsToFile(folder / "page.pdf");
  bool seenDialog = false;
  const auto reply = requestAnsweringPrintDialog(h, printRequest(makeImage("jpeg", 300, 200, kBody), GetParam()),
                                                 GTK_RESPONSE_CANCEL, seenDialog);
  EXPECT_TRUE(seenDialog) << "no print dialog over the main window";
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", false}}));
  EXPECT_FALSE(fs::exists(folder / "page.pdf"));
  fs::remove_all(folder);
}

// `silent` missing, false, or not a boolean: the dialog is shown.
INSTANTIATE_TEST_SUITE_P(NotSilent, PrintDialog,
                         ::testing::Values(json::object(), json{{"silent", false}}, json{{"silent", "true"}}));

TEST(PrintDialogAccepted, PrintingFromTheDialogWritesThePage) {
  GuiHarness h;
  const fs::path folder = makeTempFolder();
  const fs::path pdf = folder / "page.pdf";
  printSharedSettingsToFile(pdf);
  bool seenDialog = false;
  const std::string photo = makeBandedImage("jpeg", 1000, 1500, kBody, kBand, Band::Top);
  const auto reply = requestAnsweringPrintDialog(h, printRequest(photo), GTK_RESPONSE_OK, seenDialog);
  EXPECT_TRUE(seenDialog);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", true}}));
  // The file printer writes when the job is sent; give it a moment on a busy machine.
  h.pumpUntil([&] { return readPdfInfo(pdf).pages > 0; }, 20000);
  expectPrintedPage(pdf, {1000, 1500});
  fs::remove_all(folder);
}

TEST(SharedPrintSettings, JobsWithDifferentPrintersLeaveThemUnchanged) {
  GuiHarness h;
  const fs::path folder = makeTempFolder();
  const fs::path pdf = folder / "page.pdf";
  printSharedSettingsToFile(pdf);
  const std::string before = settingsSnapshot();

  std::string why;
  const std::string queue = cupsPdfQueue(why);
  // With CUPS the first job goes to its queue; without, the name is unknown and the job keeps
  // the shared printer. Either way it is a landscape job on another printer than the next one.
  const auto first = h.request(printRequest(makeBandedImage("jpeg", 1500, 1000, kBody, kBand, Band::Top),
                                            {{"silent", true}, {"printerName", queue.empty() ? "QV_NONE" : queue}}),
                               60000);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json({{"ok", true}}));
  EXPECT_EQ(settingsSnapshot(), before);

  fs::remove(pdf);
  const auto second =
      h.request(printRequest(makeBandedImage("jpeg", 1000, 1500, kBody, kBand, Band::Top), {{"silent", true}}), 60000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, json({{"ok", true}}));
  EXPECT_EQ(settingsSnapshot(), before);
  // The job without a printer name went to the shared printer, in its own orientation.
  expectPrintedPage(pdf, {1000, 1500});
  fs::remove_all(folder);
}

TEST(PrintLayout, FramedPageCarriesTheEventsWordsAsTextAndTheLogo) {
  GuiHarness h;
  const fs::path folder = makeTempFolder();
  const fs::path pdf = folder / "page.pdf";
  printSharedSettingsToFile(pdf);
  const std::string logo = makeImage("png", 300, 120, 0x20a040ff);
  const auto reply = h.request(printRequest(makeBandedImage("jpeg", 1500, 1000, kBody, kBand, Band::Top),
                                            {{"silent", true},
                                             {"layout", "framed"},
                                             {"captionTitle", "Ayşe & Mehmet Düğünü"},
                                             {"captionDate", "17 Aralık 2026"},
                                             {"logoB64", encodeBase64(logo)}}),
                               60000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"ok", true}}));
  ASSERT_EQ(readPdfInfo(pdf).pages, 1);
  const ToolResult text = runTool({"pdftotext", pdf.string(), "-"});
  EXPECT_NE(text.out.find("Ayşe & Mehmet Düğünü"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("17 Aralık 2026"), std::string::npos) << text.out;
  const ToolResult images = runTool({"pdfimages", "-list", pdf.string()});
  EXPECT_TRUE(std::regex_search(images.out, std::regex(R"(\n\s*1\s+0\s+image\s+1500\s+1000\s)"))) << images.out;
  EXPECT_TRUE(std::regex_search(images.out, std::regex(R"(\n\s*1\s+1\s+image\s+300\s+120\s)"))) << "the logo\n"
                                                                                                  << images.out;
  fs::remove_all(folder);
}

TEST(PrinterState, SaysWhetherThePrinterIsThereAndFindsAJobByItsName) {
  std::string why;
  const std::string queue = cupsPdfQueue(why);
  if (queue.empty()) GTEST_SKIP() << "no CUPS server with a PDF queue here: " << why;
  GuiHarness h;

  const auto missing = h.request({{"cmd", "printerState"}, {"printerName", "QV_NO_SUCH_QUEUE"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["exists"], false) << missing->dump();
  const auto refused = h.request({{"cmd", "printerState"}, {"printerName", 5}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, json({{"ok", false}}));

  const std::string name = "Quorvel gui-" + std::to_string(g_get_real_time());
  const auto before = h.request({{"cmd", "printerState"}, {"printerName", queue}, {"jobName", name}});
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["ok"], true);
  EXPECT_EQ((*before)["exists"], true);
  EXPECT_EQ((*before)["accepting"], true) << before->dump();
  EXPECT_EQ((*before)["jobFound"], false) << "no job of that name yet";

  const auto printed = h.request(printRequest(makeBandedImage("jpeg", 600, 400, kBody, kBand, Band::Top),
                                              {{"silent", true}, {"printerName", queue}, {"jobName", name}}),
                                 60000);
  ASSERT_TRUE(printed);
  EXPECT_EQ(*printed, json({{"ok", true}}));
  bool found = false;
  h.pumpUntil(
      [&] {
        const auto state = h.request({{"cmd", "printerState"}, {"printerName", queue}, {"jobName", name}});
        found = state && (*state)["jobFound"] == true;
        return found;
      },
      30000);
  EXPECT_TRUE(found) << "the print system knows the job by the name it was given";
  const auto other = h.request({{"cmd", "printerState"}, {"printerName", queue}, {"jobName", name + "x"}});
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["jobFound"], false);
}

}  // namespace
}  // namespace qv::testing
