#include "files/transfer_names.h"

#include <gtest/gtest.h>

namespace files {
namespace {

TEST(TransferNames, SanitizedFileNames) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"..\\..\\Windows\\evil.dll", "evil.dll"},
      {"../../etc/passwd", "passwd"},
      {"a:b?.txt", "a_b_.txt"},
      {"  ...  ", "fichier"},
      {"", "fichier"},
      {"rapport.pdf", "rapport.pdf"},
      {"a\nb\x1b[31m.txt", "a_b_[31m.txt"},
      {std::string_view("x\0y.txt", 7), "x_y.txt"},
      {"\xc2\x85next.txt", "_next.txt"},  // U+0085
      {"\u00a0 nom.txt\u3000", "nom.txt"},
  };
  for (const auto& [in, want] : kCases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(sanitize_file_name(in), want);
  }
}

TEST(TransferNames, TransferIdsAndPartialNames) {
  EXPECT_EQ(sanitize_transfer_id("ft_lq2k8x3a_1"), "ft_lq2k8x3a_1");
  EXPECT_EQ(sanitize_transfer_id("é!é"), "x");
  EXPECT_EQ(sanitize_transfer_id(std::string(30, 'a')), std::string(24, 'a'));
  EXPECT_EQ(partial_file_name("rapport.pdf", "ft_lq2k8x3a_1", 524288),
            "rapport.pdf.ft_lq2k8x3a_1~524288.tlppart");
  EXPECT_EQ(partial_file_name("n", "id", 0), "n.id~0.tlppart");
}

TEST(TransferNames, ParsePartialName) {
  const std::pair<std::string_view, std::optional<PartialName>> kCases[] = {
      {"/x/doc.pdf.ft_a~2000.tlppart", PartialName{"doc.pdf", "ft_a", 2000}},
      {"/x/a.b.c.x~5.tlppart", PartialName{"a.b.c", "x", 5}},
      {"/x/doc.pdf.a.b~12.tlppart", PartialName{"doc.pdf.a", "b", 12}},
      {"/x/doc.pdf", std::nullopt},
      {"/x/doc~12.tlppart", std::nullopt},
      {"/x/doc.pdf.a b~12.tlppart", std::nullopt},
      {"/x/.id~1.tlppart", std::nullopt},
      {"/x/doc.id~.tlppart", std::nullopt},
      {"/x/doc.~1.tlppart", std::nullopt},
      {"/x/doc.id~1x.tlppart", std::nullopt},
      {"/x/doc.id~18446744073709551616.tlppart", std::nullopt},
      {"/x/doc.id~18446744073709551615.tlppart", PartialName{"doc", "id", 18446744073709551615u}},
      {"/x/doc.id~1.TLPPART", std::nullopt},
      {"/x/d\xff.id~1.tlppart", std::nullopt},
  };
  for (const auto& [path, want] : kCases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(parse_partial_name(path), want);
  }
}

TEST(TransferNames, DestinationRules) {
  const std::string long_ok = "/" + std::string(4095, 'a');
  const std::pair<std::string, std::string> kCases[] = {
      {"/home/u/dl", ""},
      {"/a/./b", ""},
      {"//a", ""},
      {long_ok, ""},
      {long_ok + "a",
       "Dossier de destination refusé : chemin trop long (plus de 4096 caractères)."},
      {"/home/u/../x", "Dossier de destination refusé : remontée « .. » interdite."},
      {"/home/u\\..\\x", "Dossier de destination refusé : remontée « .. » interdite."},
      {"relatif/dossier",
       "Dossier de destination refusé : « relatif/dossier » n'est pas un chemin absolu."},
      {" :tlp-install-staging:",
       "Dossier de destination refusé : «  :tlp-install-staging: » n'est pas un chemin absolu."},
      {"/a\tb", "Dossier de destination refusé : caractère de contrôle interdit."},
  };
  for (const auto& [folder, want] : kCases) {
    SCOPED_TRACE(folder.substr(0, 40));
    const auto r = validate_destination_dir(folder);
    EXPECT_EQ(r ? "" : r.error().text, want);
  }
  const auto resume = validate_resume_path(" /x/a.b~1.tlppart");
  ASSERT_FALSE(resume);
  EXPECT_EQ(resume.error().text,
            "Reprise refusée : «  /x/a.b~1.tlppart » n'est pas un chemin absolu.");
}

}  // namespace
}  // namespace files
