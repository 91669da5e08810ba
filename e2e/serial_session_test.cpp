// The whole session over a serial line: the simulated projector on a pseudo-terminal linked as
// COM2, in strict mode (bytes sent while the two ends disagree on the line speed arrive
// garbled, as on a real cable).
#include <thread>

#include "CorvaneApp.h"
#include "projector_sim/pty_face.h"
#include "session_fixture.h"

CCorvaneApp theApp;

namespace e2e {
namespace {

// The face's transcript file, and its engine's memory for the picture.
class PtyProjector final : public TranscriptFile {
 public:
  PtyProjector(std::string transcript, projsim::PtyFace& face) : TranscriptFile(std::move(transcript)), face_(face) {}
  std::shared_ptr<const projsim::Picture> Picture() override { return face_.engine().State().picture; }

 private:
  projsim::PtyFace& face_;
};

TEST_F(PanelSession, OverASerialLine) {
  projsim::FaceOptions options;
  options.link = dir_ + "/dosdevices/com2";
  options.transcript = dir_ + "/transcript/serial.jsonl";
  options.strict = true;
  options.window = false;
  projsim::PtyFace face(SessionProjector(), options);
  std::string error;
  ASSERT_TRUE(face.Open(&error)) << error;
  std::thread serve([&] {
    std::string e;
    face.Run(&e);
  });
  PtyProjector projector(options.transcript, face);
  RunAndCheck(projector);
  face.RequestStop();
  serve.join();
  face.Close();
}

}  // namespace
}  // namespace e2e
