// The method scripts the exporter starts and their command lines. Each script is
// started with fork and execvp, inherits the environment (DISPLAY names the exporter's
// own display) and ends with exit code 1 when it cannot be executed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel {

// framebuffer.sh: "--display-num" N, then per recorded screen "--screen" i "WxHxD"
// followed by one "--default-visual" or "--visual" i "depth,class,r.g.b,bits" per visual.
std::vector<std::string> KSExporter_FramebufferArgs();
// encoder.sh: pipes, frame rates, sizes, the file to write (outputFile: the output's
// in-progress name, renamed once the encoder has succeeded), the sound description or
// "--no-sound", the method's MPEG/DV options, bit rates and codec.
std::vector<std::string> KSExporter_EncoderArgs(const std::string& outputFile);
// soundEncoder.sh: the raw and encoded sound pipes, the sound description, the output
// sample rate and sound bit rate.
std::vector<std::string> KSExporter_SoundEncoderArgs();

// Starts program with args (argv[0] is the program); with stdoutFd >= 0 the child's
// standard output is that descriptor; with a debug wait marker the child first sleeps
// while that file exists; with ownGroup the child leads a process group of its own
// (whose id is its pid), so that everything it starts can be ended together; with
// stderrFd >= 0 its standard error is that descriptor. -1 when fork fails.
pid_t KSExporter_StartChild(const std::string& program, const std::vector<std::string>& args,
                            int stdoutFd = -1, const char* debugWaitMarker = nullptr,
                            bool ownGroup = false, int stderrFd = -1);

}  // namespace kestrel
