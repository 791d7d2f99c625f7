#include "print/print_photo_gtk.h"

#include "common/main_thread.h"
#include "common/memory_release.h"
#include "common/worker_pool.h"
#include "print/framed_page_gtk.h"
#include "print/jpeg_info.h"
#include "print/page_geometry.h"
#include "print/print_request.h"
#include "prepare/photo_prepare_vips.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace qv::print {
namespace {

using nlohmann::json;

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

// The one decoded photo of a job, converted once for cairo; every page draws from it.
struct PhotoPage {
  SurfacePtr surface;
  Size size;  // pixels stand for points
  const FramedLayout* framed = nullptr;  // the framed layout's words, or the photo alone
  SurfacePtr logo;
  Size logoSize;
};

struct DecodedPhoto {
  common::GObjectPtr<GdkPixbuf> image;  // upright
  bool turned = false;                  // the EXIF orientation changed the stored pixels
};

// An iPhone's HEIC photo (gdk-pixbuf has no loader for it), decoded by libvips as preparing does.
DecodedPhoto decodeHeif(std::string_view bytes) {
  auto pixels = prepare::decodeHeifPhoto(bytes);
  if (!pixels) return {};
  auto* owned = new std::string(std::move(pixels->rgb));
  DecodedPhoto photo;
  photo.image.reset(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(owned->data()), GDK_COLORSPACE_RGB, FALSE,
                                             8, pixels->width, pixels->height, pixels->width * 3,
                                             [](guchar*, gpointer data) { delete static_cast<std::string*>(data); },
                                             owned));
  return photo;
}

DecodedPhoto decodePhoto(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (prepare::formatOfHead(bytes.substr(0, std::min<std::size_t>(bytes.size(), 16))) == prepare::PhotoFormat::Heif) {
    return decodeHeif(bytes);
  }
  common::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // A failed write closes the loader itself; a truncated image fails when the loader is closed.
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr)) {
    return {};
  }
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr)) return {};
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return {};
  DecodedPhoto photo;
  photo.image.reset(gdk_pixbuf_apply_embedded_orientation(decoded));
  photo.turned = photo.image.get() != decoded;
  return photo;
}

void drawPage_cb(GtkPrintOperation*, GtkPrintContext* context, int, gpointer data) {
  const auto* page = static_cast<const PhotoPage*>(data);
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  // With full-page drawing and the unit set to points, the context spans the whole paper.
  const Size paper{gtk_print_context_get_width(context), gtk_print_context_get_height(context)};

  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 0, 0, paper.width, paper.height);
  cairo_fill(cr);
  if (page->framed) {
    drawFramedPage(cr, paper, page->surface.get(), page->size, page->logo.get(), page->logoSize, *page->framed);
  } else if (const auto rect = imageRectOnPage(paper, page->size)) {
    // The printing system scales the photo while rendering; no resampled copy is made here.
    cairo_translate(cr, rect->x, rect->y);
    cairo_scale(cr, rect->width / page->size.width, rect->height / page->size.height);
    cairo_set_source_surface(cr, page->surface.get(), 0, 0);
    cairo_rectangle(cr, 0, 0, page->size.width, page->size.height);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

bool isCupsQueue(const bridge::PrinterList& queues, const std::string& name) {
  return !name.empty() && std::find(queues.names.begin(), queues.names.end(), name) != queues.names.end();
}

// GTK's silent printing only looks among real printers; its print-to-file printer is offered by
// the dialog alone. Settings that name no CUPS queue but an output file (as that printer's
// settings do) are therefore written the way that printer writes them: as the operation's PDF.
std::optional<std::string> silentFileTarget(GtkPrintSettings* settings, const bridge::PrinterList& queues) {
  const char* printer = gtk_print_settings_get_printer(settings);
  if (printer && isCupsQueue(queues, printer)) return std::nullopt;
  const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
  const char* format = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT);
  if (!uri || (format && g_ascii_strcasecmp(format, "pdf") != 0)) return std::nullopt;
  common::GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

bool runPrintJob(const PhotoPage& page, const PrintRequest& request, const bridge::PrinterList& queues,
                 GtkWindow* parent) {
  const SharedPrintSetup& shared = sharedPrintSetup();
  common::GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_copy(shared.settings));
  common::GObjectPtr<GtkPageSetup> pageSetup(gtk_page_setup_copy(shared.pageSetup));

  const GtkPageOrientation orientation = orientationFor(page.size) == Orientation::Landscape
                                             ? GTK_PAGE_ORIENTATION_LANDSCAPE
                                             : GTK_PAGE_ORIENTATION_PORTRAIT;
  gtk_page_setup_set_orientation(pageSetup.get(), orientation);
  gtk_print_settings_set_orientation(settings.get(), orientation);
  gtk_page_setup_set_top_margin(pageSetup.get(), 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(pageSetup.get(), 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(pageSetup.get(), 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(pageSetup.get(), 0, GTK_UNIT_POINTS);
  if (isCupsQueue(queues, request.printerName)) {
    gtk_print_settings_set_printer(settings.get(), request.printerName.c_str());
  }

  common::GObjectPtr<GtkPrintOperation> operation(gtk_print_operation_new());
  gtk_print_operation_set_job_name(operation.get(), request.jobName.c_str());
  gtk_print_operation_set_print_settings(operation.get(), settings.get());
  gtk_print_operation_set_default_page_setup(operation.get(), pageSetup.get());
  gtk_print_operation_set_n_pages(operation.get(), 1);
  gtk_print_operation_set_use_full_page(operation.get(), TRUE);
  gtk_print_operation_set_unit(operation.get(), GTK_UNIT_POINTS);
  gtk_print_operation_set_show_progress(operation.get(), TRUE);
  g_signal_connect(operation.get(), "draw-page", G_CALLBACK(drawPage_cb), const_cast<PhotoPage*>(&page));

  GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
  if (request.silent) {
    action = GTK_PRINT_OPERATION_ACTION_PRINT;
    if (const auto file = silentFileTarget(settings.get(), queues)) {
      gtk_print_operation_set_export_filename(operation.get(), file->c_str());
      action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    }
  }

  GError* error = nullptr;
  const GtkPrintOperationResult result = gtk_print_operation_run(operation.get(), action, parent, &error);
  g_clear_error(&error);
  return result == GTK_PRINT_OPERATION_RESULT_APPLY;
}

// Surface data that keeps the JPEG bytes alive for as long as cairo holds them.
void attachJpeg(cairo_surface_t* surface, std::string bytes) {
  auto* owned = new std::string(std::move(bytes));
  const cairo_status_t status = cairo_surface_set_mime_data(
      surface, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<const unsigned char*>(owned->data()), owned->size(),
      [](void* data) { delete static_cast<std::string*>(data); }, owned);
  if (status != CAIRO_STATUS_SUCCESS) delete owned;
}

void printPhoto(std::optional<PrintRequest> parsed, const bridge::Reply& reply, const bridge::Services& services,
                GtkWindow* parent) {
  DecodedPhoto photo;
  if (parsed) photo = decodePhoto(parsed->imageBytes);
  if (!photo.image) {
    reply.send({{"ok", false}, {"error", kPrintImageError}});
    return;
  }
  PhotoPage page;
  page.size = {double(gdk_pixbuf_get_width(photo.image.get())), double(gdk_pixbuf_get_height(photo.image.get()))};
  page.surface.reset(gdk_cairo_surface_create_from_pixbuf(photo.image.get(), 1, nullptr));
  photo.image.reset();  // the surface holds the pixels from here on
  // PDF and PostScript output can carry a JPEG as it came, instead of the decoded pixels
  // compressed again. Only for an upright grey or colour JPEG: those pixels are exactly the file's.
  const auto components = jpegComponentCount(parsed->imageBytes);
  if (!photo.turned && components && (*components == 1 || *components == 3)) {
    attachJpeg(page.surface.get(), std::move(parsed->imageBytes));
  }
  if (parsed->framed) {
    page.framed = &*parsed->framed;
    // A logo that does not decode leaves the page without it: the photo matters more.
    if (const DecodedPhoto logo = decodePhoto(parsed->framed->logoBytes); logo.image) {
      page.logoSize = {double(gdk_pixbuf_get_width(logo.image.get())), double(gdk_pixbuf_get_height(logo.image.get()))};
      page.logo.reset(gdk_cairo_surface_create_from_pixbuf(logo.image.get(), 1, nullptr));
    }
  }
  const bridge::PrinterList queues = services.printers ? services.printers() : bridge::PrinterList{};
  reply.send({{"ok", runPrintJob(page, *parsed, queues, parent)}});
}

// The print dialog runs a nested main loop in which the page can post again. Jobs run one at a
// time: a request that arrives meanwhile waits until the running job has been answered.
struct PendingPrint {
  std::optional<PrintRequest> request;
  bridge::Reply reply;
};
bool jobRunning = false;
std::deque<PendingPrint>& pendingPrints() {
  static std::deque<PendingPrint> queue;
  return queue;
}

void runOrQueue(std::optional<PrintRequest> request, bridge::Reply reply, const bridge::Services& services,
                const std::function<GtkWindow*()>& parentWindow) {
  if (jobRunning) {
    pendingPrints().push_back({std::move(request), std::move(reply)});
    return;
  }
  jobRunning = true;
  printPhoto(std::move(request), reply, services, parentWindow ? parentWindow() : nullptr);
  jobRunning = false;
  if (pendingPrints().empty()) return;
  PendingPrint next = std::move(pendingPrints().front());
  pendingPrints().pop_front();
  common::postToMain([next = std::move(next), &services, parentWindow]() mutable {
    runOrQueue(std::move(next.request), std::move(next.reply), services, parentWindow);
  });
}

}  // namespace

SharedPrintSetup& sharedPrintSetup() {
  static SharedPrintSetup shared{gtk_print_settings_new(), gtk_page_setup_new()};
  return shared;
}

common::GObjectPtr<GdkPixbuf> loadPrintImage(std::string_view bytes) { return decodePhoto(bytes).image; }

void registerPrintCommand(bridge::Dispatcher& dispatcher, const bridge::Services& services,
                          std::function<GtkWindow*()> parentWindow) {
  dispatcher.setHandler("printPhoto", [&services, parentWindow](const json& request, const bridge::Reply& reply) {
    runOrQueue(readPrintRequest(request), reply, services, parentWindow);
  });
  dispatcher.setHandler("printPhotoFile", [&services, parentWindow](const json& request, const bridge::Reply& reply) {
    auto parsed = readPrintFileRequest(request, services.storageRoot() / "queue_blobs");
    if (!parsed) {
      reply.send({{"ok", false}, {"error", "Eksik veri"}});
      return;
    }
    // The image is read or made on the worker pool (a slide made again takes one of the two decode
    // turns); the print itself runs on the main thread, in turn with "printPhoto"'s jobs.
    common::runInBackground([&services, parentWindow, request = std::move(*parsed), reply,
                             hold = common::holdFreedMemory()]() mutable {
      auto image = prepare::printImageFile(request.path, request.original, request.slideFile);
      hold.reset();
      if (const auto* refusal = std::get_if<prepare::Refusal>(&image)) {
        json answer = prepare::refusalReply(*refusal, request.path);
        answer["imageError"] = true;
        reply.send(answer);
        return;
      }
      request.print.imageBytes = std::move(std::get<std::string>(image));
      common::postToMain([&services, parentWindow, print = std::move(request.print), reply]() mutable {
        runOrQueue(std::move(print), reply, services, parentWindow);
      });
    });
  });
}

}  // namespace qv::print
