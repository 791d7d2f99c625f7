/* Monitors side by side for the venue screen's gui tests. Xvfb has one RandR output, so GDK sees
 * one monitor whatever the screen's size (two X screens, or Xinerama, do not give GDK two monitors
 * either: GDK 3 reads RandR 1.5 monitors only). Preloaded into the test process, this stands in
 * for the X server's monitor list: XRRGetMonitors answers the monitors written in the file named
 * by QV_TEST_HEADS_FILE (one "NAME WxH+X+Y" a line), the first on the real output and the others
 * on made-up outputs that XRRGetOutputInfo answers like the real one under their own names.
 * Everything else is the real X server: windows, their placement, RandR's change events (a test
 * rewrites the file and changes the screen's size in millimetres, and GDK reads the monitors
 * again, as when one is unplugged). Without the variable it changes nothing. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_HEADS 8
#define MADE_UP_OUTPUT 0x7f000

struct head {
  int x, y, w, h;
  char name[32];
};

static int readHeads(struct head* heads) {
  const char* path = getenv("QV_TEST_HEADS_FILE");
  FILE* file = path ? fopen(path, "r") : NULL;
  if (!file) return 0;
  int n = 0;
  while (n < MAX_HEADS && fscanf(file, "%31s %dx%d+%d+%d", heads[n].name, &heads[n].w, &heads[n].h, &heads[n].x,
                                 &heads[n].y) == 5)
    n++;
  fclose(file);
  return n;
}

static XRRMonitorInfo* realGetMonitors(Display* d, Window w, Bool active, int* n) {
  static XRRMonitorInfo* (*real)(Display*, Window, Bool, int*);
  if (!real) real = (XRRMonitorInfo * (*)(Display*, Window, Bool, int*)) dlsym(RTLD_NEXT, "XRRGetMonitors");
  return real(d, w, active, n);
}

static RROutput realOutput(Display* d) {
  int n = 0;
  XRRMonitorInfo* monitors = realGetMonitors(d, DefaultRootWindow(d), True, &n);
  RROutput output = monitors && n > 0 && monitors[0].noutput > 0 ? monitors[0].outputs[0] : 0;
  if (monitors) XRRFreeMonitors(monitors);
  return output;
}

XRRMonitorInfo* XRRGetMonitors(Display* d, Window w, Bool active, int* n) {
  struct head heads[MAX_HEADS];
  const int count = readHeads(heads);
  if (count <= 0) return realGetMonitors(d, w, active, n);
  const RROutput first = realOutput(d);
  /* One block, as Xlib allocates it, so that XRRFreeMonitors frees it. */
  XRRMonitorInfo* out = calloc(1, sizeof(XRRMonitorInfo) * count + sizeof(RROutput) * count);
  RROutput* outputs = (RROutput*)(out + count);
  for (int i = 0; i < count; i++) {
    out[i].name = XInternAtom(d, heads[i].name, False);
    out[i].primary = i == 0;
    out[i].automatic = True;
    out[i].noutput = 1;
    out[i].x = heads[i].x;
    out[i].y = heads[i].y;
    out[i].width = heads[i].w;
    out[i].height = heads[i].h;
    out[i].mwidth = heads[i].w / 4;
    out[i].mheight = heads[i].h / 4;
    outputs[i] = i == 0 ? first : (RROutput)(MADE_UP_OUTPUT + i);
    out[i].outputs = &outputs[i];
  }
  *n = count;
  return out;
}

XRROutputInfo* XRRGetOutputInfo(Display* d, XRRScreenResources* resources, RROutput output) {
  static XRROutputInfo* (*real)(Display*, XRRScreenResources*, RROutput);
  static char names[MAX_HEADS][32];
  if (!real) real = (XRROutputInfo * (*)(Display*, XRRScreenResources*, RROutput)) dlsym(RTLD_NEXT, "XRRGetOutputInfo");
  struct head heads[MAX_HEADS];
  const int count = readHeads(heads);
  const RROutput first = count > 0 ? realOutput(d) : 0;
  int index = -1;
  if (count > 0 && output == first) index = 0;
  else if (count > 0 && output > MADE_UP_OUTPUT && output < (RROutput)(MADE_UP_OUTPUT + count))
    index = (int)(output - MADE_UP_OUTPUT);
  XRROutputInfo* info = real(d, resources, index >= 0 ? first : output);
  if (info && index >= 0) {
    strcpy(names[index], heads[index].name);
    info->name = names[index];
    info->nameLen = (int)strlen(names[index]);
  }
  return info;
}
