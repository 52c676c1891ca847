# Text helpers the developer tools share. Strings are bytes here, so the
# console, the completion route and the server's paths step through UTF-8
# characters and URL escapes with these. A byte that starts no valid
# character counts as one character of its own.
module FWX
  module TextHelpers
    URL_SAFE_BYTES = (('a'..'z').to_a + ('A'..'Z').to_a + ('0'..'9').to_a + ['-', '_', '.', '~', '/']).map(&:ord).freeze

    class << self
      # A path for a URL: every byte but letters, digits and "-_.~/" as %XX.
      def percent_encode(text)
        text.to_s.each_byte.map { |b| URL_SAFE_BYTES.include?(b) ? b.chr : format('%%%02X', b) }.join
      end

      # Every %XX escape as its byte, once; anything else as it is (a "+"
      # stays a "+": the pages encode a blank as %20).
      def percent_decode(text)
        text = text.to_s
        return text unless text.include?('%')

        out = ''.dup
        i = 0
        n = text.bytesize
        while i < n
          byte = text.getbyte(i)
          if byte == 37 && i + 2 < n && hex_digit?(text.getbyte(i + 1)) && hex_digit?(text.getbyte(i + 2))
            out << text.byteslice(i + 1, 2).to_i(16).chr
            i += 3
          else
            out << byte.chr
            i += 1
          end
        end
        out
      end

      def hex_digit?(byte)
        (byte >= 48 && byte <= 57) || (byte >= 65 && byte <= 70) || (byte >= 97 && byte <= 102)
      end

      # The byte length of the character that starts at byte `at` (0 at the end).
      def char_bytes_at(text, at)
        n = text.bytesize
        return 0 if at >= n

        lead = text.getbyte(at)
        want = if lead < 0x80 then 1
               elsif lead >= 0xC2 && lead <= 0xDF then 2
               elsif lead >= 0xE0 && lead <= 0xEF then 3
               elsif lead >= 0xF0 && lead <= 0xF4 then 4
               else 1
               end
        return 1 if want == 1 || at + want > n

        (1...want).each { |k| return 1 unless (text.getbyte(at + k) & 0xC0) == 0x80 }
        want
      end

      # The byte at which the character before byte `at` starts (0 at the start).
      def char_start_before(text, at)
        return 0 if at <= 0

        start = at - 1
        # Back over at most three continuation bytes, then check that the
        # character found really ends at `at`.
        start -= 1 while start > 0 && at - start < 4 && (text.getbyte(start) & 0xC0) == 0x80
        start + char_bytes_at(text, start) == at ? start : at - 1
      end

      # The byte offsets at which each character starts, and the end.
      def char_offsets(text)
        offsets = []
        at = 0
        n = text.bytesize
        while at < n
          offsets << at
          at += char_bytes_at(text, at)
        end
        offsets << n
        offsets
      end

      # The text's characters, each a String.
      def chars(text)
        offsets = char_offsets(text)
        (0...(offsets.length - 1)).map { |i| text.byteslice(offsets[i], offsets[i + 1] - offsets[i]) }
      end

      def char_count(text)
        char_offsets(text).length - 1
      end

      # The byte offset of character `index` (the end when past it).
      def byte_offset(text, index)
        offsets = char_offsets(text)
        index = 0 if index < 0
        index < offsets.length ? offsets[index] : text.bytesize
      end

      # The character index at byte `at`.
      def char_index(text, at)
        char_offsets(text).index { |o| o >= at } || char_count(text)
      end

      # String#wrapped_lines counting characters, not bytes.
      def wrapped_lines(text, width)
        String.__wrap_lines__(text.to_s, width) { |piece| char_count(piece) }
      end

      # ljust counting characters, not bytes.
      def ljust(text, width)
        text = text.to_s
        pad = width - char_count(text)
        pad > 0 ? "#{text}#{' ' * pad}" : text
      end
    end
  end
end
