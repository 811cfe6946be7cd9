/*
 * Supplies the new users and the bulletins that the render tests read. MakeBulletin runs the real
 * bulletin writer against in-memory files and a clock fixed at 15 March 1991, then hands back the
 * bytes of both forms, so the tests render what the writer produces.
 */
#include "render/sample_bulletins.h"

#include "bulletin/bulletin_writer.h"
#include "platform/buffered_writer.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"

namespace joinbul3::render::testing {

// The text is code page 437, with \x82 for é. The first name's literal is split because the a of
// "ais" would otherwise be read as part of \x87.
std::vector<newcomer::NewcomerEntry> SampleEntries() {
  return {
      {"H\x82l\x8Ane Fran\x87"
       "ais",
       "Saint-Jean-sur-Richelieu, Queb", "03/01/91"},
      {"J\x81rgen M\x81ller", "M\x81nchen, Germany", "03/02/91"},
      {"<img src=x onerror=alert(1)>", "\"quoted\" & 'single' <b>", "03/02/91"},
      {"Maximilian Alexander von Hohenzollern", "Berlin", "03/03/91"},
      {"", "a record without a name", "03/03/91"},
      {"\xC9\xCD\xCD Sysop \xCD\xCD\xBB", "\xB0\xB1\xB2\xDB box and shade", "03/04/91"},
      {"</pre><script>alert(2)</script>", "&amp; &lt;not markup&gt;", "03/05/91"},
      {"Smiley \x01 House \x7F", "Z\x94\x89 \x9B\xE0\xE1", "03/06/91"},
      {"Bartholomew Fitzgerald-Montgomery Jr", "Fort Lauderdale, FL", "03/07/91"},
      {"Nancy Gonz\xA0lez", "Springfield, IL", "03/08/91"},
  };
}

Bulletin MakeBulletin(int screen_type, const std::vector<newcomer::NewcomerEntry>& entries) {
  joinbul3::testing::MemoryFileSystem files;
  joinbul3::testing::FakeClock clock({1991, 3, 15, 10, 0, 0, 0});
  {
    platform::BufferedWriter bbs(files.CreateNew("B.BBS").file);
    platform::BufferedWriter scr(files.CreateNew("B.SCR").file);
    const bulletin::BulletinLayout layout{screen_type, static_cast<std::int32_t>(entries.size()),
                                          "3/01/91"};
    bulletin::WriteBulletins(
        layout,
        [&](const std::function<bool(const newcomer::NewcomerEntry&)>& visit) {
          // Stops as soon as the visitor returns false and passes that on.
          for (const newcomer::NewcomerEntry& e : entries) {
            if (!visit(e)) return false;
          }
          return true;
        },
        clock, bbs, scr);
    // Both are closed before the contents are read below, or bytes still in the buffers could be
    // missing.
    bbs.Close();
    scr.Close();
  }
  return {files.Contents("B.BBS"), files.Contents("B.SCR")};
}

}  // namespace joinbul3::render::testing
