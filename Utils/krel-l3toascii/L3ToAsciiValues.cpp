// Value printers, lists and the time field shared by the frame printers.
#include <string.h>
#include <time.h>

#include "Utils/krel-l3toascii/L3ToAscii.h"

// Formats recorded X structures and times as text lines on the caller's stream. The printers for
// masked structures write the mask first and then just the members whose bits are set, while the
// list printers number their elements from zero. No state is kept between calls, so the order of
// the output is the order of the calls. Write errors are not reported here; they stay in the
// stream's error flag, which the pipelined dump tests with ferror at its end.
void L3ToAscii_Line(FILE* out, const char* text) {
  fputs(text, out);
  putc('\n', out);
}

// A context with showFrameNum false, as the pipelined dump sets it, gets no line at all.
void L3ToAscii_PrintFrameNum(L3ToAscii_Context* ctx) {
  if (ctx->showFrameNum) fprintf(ctx->out, "Frame #%d:\n", KvL3GetFrameNum(ctx->in));
}

// Leaves the line open: no newline is written, so the caller can continue it or must end it. The
// calendar text follows the local time zone, while the number of seconds after it does not.
void L3ToAscii_PrintTime(FILE* out, const struct timeval& tv) {
  // Recorded times are unsigned 32-bit seconds and microseconds.
  unsigned long sec = static_cast<unsigned long>(tv.tv_sec);
  unsigned long usec = static_cast<unsigned long>(tv.tv_usec);
  char buf[1000];
  // An empty string stands in for the date if the conversion below fails; the numeric part is
  // still printed.
  buf[0] = 0;
  time_t t = static_cast<time_t>(sec);
  struct tm tmv;
  char ascbuf[128];
  if (localtime_r(&t, &tmv) && asctime_r(&tmv, ascbuf)) {
    strncpy(buf, ascbuf, sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    size_t len = strlen(buf);
    // asctime_r ends its text with a newline, which would split the line here.
    if (len > 0) buf[len - 1] = 0;
  }
  // Padding to six digits keeps the fraction right: 10 seconds and 5 microseconds give 10.000005s,
  // not 10.5s.
  fprintf(out, "%s %06lu\u00b5s = %lu.%06lus", buf, usec, sec, usec);
}

// Lines follow the member order of the structure, not the bit order. Mask 0x400600 prints
// fill_rule, arc_mode, tile.
void L3ToAscii_PrintXGCValues(FILE* out, unsigned long mask, const KvL3_XGCValues& v) {
  // The width of 10 includes the 0x prefix, so 0x5 prints as 0x00000005. A zero mask gets no
  // prefix from the # flag and prints as ten zeros.
  fprintf(out, "\tvaluemask = %0#10lx\n", mask);
  if (mask & 0x1) fprintf(out, "\tfunction = %0#4x\n", v.function);
  if (mask & 0x2) fprintf(out, "\tplane_mask = %0#10lx\n", v.plane_mask);
  if (mask & 0x4) fprintf(out, "\tforeground = %0#10lx\n", v.foreground);
  if (mask & 0x8) fprintf(out, "\tbackground = %0#10lx\n", v.background);
  if (mask & 0x10) fprintf(out, "\tline_width = %d\n", v.line_width);
  if (mask & 0x20) fprintf(out, "\tline_style = %d\n", v.line_style);
  if (mask & 0x40) fprintf(out, "\tcap_style = %d\n", v.cap_style);
  if (mask & 0x80) fprintf(out, "\tjoin_style = %d\n", v.join_style);
  if (mask & 0x100) fprintf(out, "\tfill_style = %d\n", v.fill_style);
  if (mask & 0x200) fprintf(out, "\tfill_rule = %d\n", v.fill_rule);
  // XGCValues keeps arc_mode right after fill_rule although its bit is the highest.
  if (mask & 0x400000) fprintf(out, "\tarc_mode = %d\n", v.arc_mode);
  if (mask & 0x400) fprintf(out, "\ttile = %04u\n", v.tile);
  if (mask & 0x800) fprintf(out, "\tstipple = %04u\n", v.stipple);
  if (mask & 0x1000) fprintf(out, "\tts_x_origin = %d\n", v.ts_x_origin);
  if (mask & 0x2000) fprintf(out, "\tts_y_origin = %d\n", v.ts_y_origin);
  if (mask & 0x4000) fprintf(out, "\tfont = %04u\n", v.font);
  if (mask & 0x8000) fprintf(out, "\tsubwindow_mode = %d\n", v.subwindow_mode);
  if (mask & 0x10000) fprintf(out, "\tgraphics_exposures = %d\n", v.graphics_exposures);
  if (mask & 0x20000) fprintf(out, "\tclip_x_origin = %d\n", v.clip_x_origin);
  if (mask & 0x40000) fprintf(out, "\tclip_y_origin = %d\n", v.clip_y_origin);
  if (mask & 0x80000) fprintf(out, "\tclip_mask = %04u\n", v.clip_mask);
  if (mask & 0x100000) fprintf(out, "\tdash_offset = %d\n", v.dash_offset);
  // Going through unsigned char stops sign extension where char is signed: a dash length of 200
  // prints as 0200 instead of a huge number.
  if (mask & 0x200000)
    fprintf(out, "\tdashes = %04u\n", static_cast<unsigned>(static_cast<unsigned char>(v.dashes)));
}

// Bits ascend except for override_redirect: mask 0xa00 prints event_mask first, then
// override_redirect.
void L3ToAscii_PrintXSetWindowAttributes(FILE* out, unsigned long mask,
                                         const KvL3_XSetWindowAttributes& a) {
  fprintf(out, "\tvaluemask = %0#10lx\n", mask);
  if (mask & 0x1) fprintf(out, "\tbackground_pixmap = %04u\n", a.background_pixmap);
  if (mask & 0x2) fprintf(out, "\tbackground_pixel = %04lu\n", a.background_pixel);
  if (mask & 0x4) fprintf(out, "\tborder_pixmap = %04u\n", a.border_pixmap);
  if (mask & 0x8) fprintf(out, "\tborder_pixel = %04lu\n", a.border_pixel);
  if (mask & 0x10) fprintf(out, "\tbit_gravity = %04u\n", static_cast<unsigned>(a.bit_gravity));
  if (mask & 0x20) fprintf(out, "\twin_gravity = %04u\n", static_cast<unsigned>(a.win_gravity));
  if (mask & 0x40)
    fprintf(out, "\tbacking_store = %04u\n", static_cast<unsigned>(a.backing_store));
  if (mask & 0x80) fprintf(out, "\tbacking_planes = %0#10lx\n", a.backing_planes);
  if (mask & 0x100) fprintf(out, "\tbacking_pixel = %0#10lx\n", a.backing_pixel);
  if (mask & 0x400) fprintf(out, "\tsave_under = %04u\n", static_cast<unsigned>(a.save_under));
  if (mask & 0x800)
    fprintf(out, "\tevent_mask = %0#10lx\n", static_cast<unsigned long>(a.event_mask));
  if (mask & 0x1000)
    fprintf(out, "\tdo_not_propagate_mask = %0#10lx\n",
            static_cast<unsigned long>(a.do_not_propagate_mask));
  // XSetWindowAttributes keeps override_redirect after the two masks.
  if (mask & 0x200)
    fprintf(out, "\toverride_redirect = %1u\n", static_cast<unsigned>(a.override_redirect));
  if (mask & 0x2000) fprintf(out, "\tcolormap = %04u\n", a.colormap);
  if (mask & 0x4000) fprintf(out, "\tcursor = %04u\n", a.cursor);
}

// Mask 0x44 prints width and stack_mode; members without their bit are left out, not shown as
// zero.
void L3ToAscii_PrintXWindowChanges(FILE* out, unsigned long mask, const KvL3_XWindowChanges& c) {
  fprintf(out, "\tvaluemask = %0#10lx\n", mask);
  if (mask & 0x1) fprintf(out, "\tx = %d\n", c.x);
  if (mask & 0x2) fprintf(out, "\ty = %d\n", c.y);
  if (mask & 0x4) fprintf(out, "\twidth = %d\n", static_cast<int>(c.width));
  if (mask & 0x8) fprintf(out, "\theight = %d\n", static_cast<int>(c.height));
  if (mask & 0x10) fprintf(out, "\tborder_width = %d\n", static_cast<int>(c.border_width));
  if (mask & 0x20) fprintf(out, "\tsibling = %04u\n", c.sibling);
  if (mask & 0x40) fprintf(out, "\tstack_mode = %d\n", c.stack_mode);
}

void L3ToAscii_PrintXVisualInfo(FILE* out, unsigned long mask, const KvL3_XVisualInfo& v) {
  fprintf(out, "\tvaluemask = %0#10lx\n", mask);
  // No visual ID is recorded, so its bit (0x1) has nothing to print.
  if (mask & 0x2) fprintf(out, "\tscreen = %d\n", v.screen);
  if (mask & 0x4) fprintf(out, "\tdepth = %d\n", v.depth);
  // Xlib names this member c_class in C++, where class is a keyword.
  if (mask & 0x8) fprintf(out, "\tclass = %d\n", v.c_class);
  if (mask & 0x10) fprintf(out, "\tred_mask = %0#10lx\n", v.red_mask);
  if (mask & 0x20) fprintf(out, "\tgreen_mask = %0#10lx\n", v.green_mask);
  if (mask & 0x40) fprintf(out, "\tblue_mask = %0#10lx\n", v.blue_mask);
  if (mask & 0x80) fprintf(out, "\tcolormap_size = %d\n", v.colormap_size);
  if (mask & 0x100) fprintf(out, "\tbits_per_rgb = %d\n", v.bits_per_rgb);
}

// The lines are indented by two tabs, one level deeper than the other printers here. The pixel and
// the flags are always shown; flags of 5 add red and blue but not green.
void L3ToAscii_PrintXColor(FILE* out, const XColor& c) {
  // Widened through unsigned char so that a set top bit does not print as a negative number.
  int flags = static_cast<unsigned char>(c.flags);
  fprintf(out, "\t\tpixel = %lu\n", c.pixel);
  fprintf(out, "\t\tflags = %d\n", flags);
  if (flags & 0x1) fprintf(out, "\t\tred = %d\n", c.red);
  if (flags & 0x2) fprintf(out, "\t\tgreen = %d\n", c.green);
  if (flags & 0x4) fprintf(out, "\t\tblue = %d\n", c.blue);
}

// A null array or a count of zero or less prints nothing. Coordinates appear as stored, so points
// recorded relative to the previous one are not added up.
void L3ToAscii_PrintPoints(FILE* out, const XPoint* p, int32_t n) {
  for (int32_t i = 0; p && i < n; ++i) fprintf(out, "\tPoint#%04d: (%d, %d)\n", i, p[i].x, p[i].y);
}

// Positions are signed and sizes unsigned 16-bit values; both widen to int, so a width of 40000
// stays positive under %d.
void L3ToAscii_PrintRectangles(FILE* out, const XRectangle* r, int32_t n) {
  for (int32_t i = 0; r && i < n; ++i)
    fprintf(out, "\tRectangle#%04d: pos=(%d, %d), size=(%d, %d)\n", i, r[i].x, r[i].y,
            r[i].width, r[i].height);
}

// Angles stay in the X protocol's units of 1/64 degree: a quarter circle shows as 5760.
void L3ToAscii_PrintArcs(FILE* out, const XArc* a, int32_t n) {
  for (int32_t i = 0; a && i < n; ++i)
    fprintf(out, "\tArc#%04d: pos=(%d, %d), size=(%d, %d), angles=(%d, %d)\n", i, a[i].x, a[i].y,
            a[i].width, a[i].height, a[i].angle1, a[i].angle2);
}

// Segments are independent pairs of end points; one need not start where the last ended.
void L3ToAscii_PrintSegments(FILE* out, const XSegment* s, int32_t n) {
  for (int32_t i = 0; s && i < n; ++i)
    fprintf(out, "\tSegment#%04d: (%d, %d)-(%d, %d)\n", i, s[i].x1, s[i].y1, s[i].x2, s[i].y2);
}
