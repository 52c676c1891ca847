# The engine's Ruby namespace. Later files of the manifest fill it.
module FWX
  VERSION = "6.43"

  # Every byte of text that is not one of safe_chars as %XX (upper-case
  # hex), so the text can stand inside a URL as itself.
  def self.percent_encode(text, safe_chars)
    out = ''
    text.to_s.each_byte do |b|
      c = b.chr
      out << (safe_chars.include?(c) ? c : format('%%%02X', b))
    end
    out
  end
end
