# Source backup: before the hot-reload loop takes a changed Ruby file, a copy
# goes to the game's own folder of tmp/src_backup under the write root (every
# game run from one installation shares that root, so each keeps its copies,
# change list and boot stamp apart): one archived copy per change,
# stamped with the time, and a latest copy per file, with a change list (and
# its page) saying which file changed last and when. The developer server
# serves the folder; remote hot load follows the change list. Nothing is
# backed up in production.
module FWX
  class Backup
    # The top of both pages.
    PAGE_HEAD = <<~HTML
      <!DOCTYPE html>
      <html>
        <head>
          <meta charset="utf-8">
          <title>Fenwhistle Source Code Backup</title>
          <link rel="stylesheet" href="src_backup.css">
        </head>
    HTML

    CHANGES_TEMPLATE = PAGE_HEAD + <<~HTML
        <body>
          <h1>Backup Archive</h1>
          <p>Location: {{location}}</p>
          <button id="open-archive" onclick="openArchive()">Open Archive on Computer</button>
          <script>
            function openArchive() {
              fetch("/whistle/eval/", {
                method: "POST",
                headers: { "Content-Type": "application/json" },
                body: JSON.stringify({ code: {{open_code}} })
              });
            }
          </script>
          <h1>Recently Changed</h1>
          <ul>
      {{content}}
          </ul>
        </body>
      </html>
    HTML

    # Below the write root; each game's folder lies inside it.
    BACKUP_ROOT = 'tmp/src_backup'.freeze
    # What a game folder's name keeps of the game directory's own name.
    FOLDER_NAME_CHARS = (('a'..'z').to_a + ('A'..'Z').to_a + ('0'..'9').to_a + ['-', '_', '.']).freeze

    NO_CHANGES_ITEM = '      <li>No file has changed yet: each Ruby file the game loads or reloads ' \
                      'after it started is listed here.</li>'.freeze

    class << self
      # The running game's folder: the game directory's name and a hash of
      # its whole path, so two games of the same name stay apart.
      def backup_directory
        "#{BACKUP_ROOT}/#{game_folder_name(__game_dir__)}"
      end

      def game_folder_name(dir)
        dir = dir.to_s
        dir = dir[0..-2] while dir.length > 1 && dir.end_with?('/')
        name = dir.split('/').last.to_s.each_char.map { |c| FOLDER_NAME_CHARS.include?(c) ? c : '_' }.join
        name = 'game' if name.empty? || name.start_with?('.')
        hash = 2_166_136_261
        dir.each_byte { |b| hash = ((hash ^ b) * 16_777_619) & 0xffffffff }
        "#{name}-#{format('%08x', hash)}"
      end

      def backup_create(file, ffi_file:, production:)
        backup_create_index(ffi_file: ffi_file)
        return nil if production
        return nil if file.include?('src_backup')

        unless @src_backup_initialized
          # A new run starts a new change list; the archives stay.
          @src_backup_initialized = true
          ffi_file.write_root(changes_txt_path, '')
        end
        changes = backup_load_changes(ffi_file: ffi_file)
        backup = backup_file(file, ffi_file: ffi_file)
        return nil unless backup

        # Assigning to a key already present keeps its place in the order.
        changes[backup[:key]] = { time: backup[:at], latest_file: backup[:path], key: backup[:key] }
        backup_write_changes(changes, ffi_file: ffi_file)
        nil
      end

      def backup_create_index(ffi_file:)
        ffi_file.write_root("#{backup_directory}/src_backup.css", backup_css)
        ffi_file.write_root("#{backup_directory}/src_backup_index.html", backup_html)
        nil
      end

      def backup_load_changes(ffi_file:)
        changes = {}
        text = ffi_file.read(changes_txt_path) || ''
        text.each_line do |line|
          next if line.strip.empty?

          latest_file, time, key = line.split(',', 3).map(&:strip)
          next unless key

          changes[key] = { time: time, latest_file: latest_file, key: key }
        end
        changes
      end

      def backup_file(file, ffi_file:)
        now = Time.now
        at = now.to_i
        text = ffi_file.read(file)
        return nil if text.nil?

        name = flattened_name(file)
        timestamped_path = "#{backup_directory}/archived/#{now.to_iso8601_date}/src_backup_#{name}_#{at}.rb"
        path = latest_path(file)
        ffi_file.write_root(timestamped_path, text)
        ffi_file.write_root(path, text)
        { key: file, at: at, timestamped_path: timestamped_path, path: path }
      end

      def backup_write_changes(changes, ffi_file:)
        lines = changes.values.map { |c| "#{c[:latest_file]}, #{c[:time]}, #{c[:key]}" }
        ffi_file.write_root(changes_txt_path, lines.join("\n"))
        ffi_file.write_root("#{backup_directory}/src_backup_changes.html", changes_html(changes))
        nil
      end

      def backup_css
        <<~CSS
          body {
            max-width: 920px;
            margin: 0 auto;
            padding: 0 16px;
            font-family: sans-serif;
            font-size: 16px;
            line-height: 1.5;
          }
          h1, h2 {
            border-bottom: 1px solid silver;
            padding-bottom: 4px;
          }
          a {
            color: blue;
          }
          button {
            font-size: 16px;
          }
        CSS
      end

      def backup_html
        PAGE_HEAD + <<~HTML
            <body>
              <h1>Fenwhistle Source Code Backup</h1>
              <p>This folder holds the changes made to the game's Ruby files while the engine ran.</p>
              <ul>
                <li><a href="/src_backup_changes.txt">src_backup_changes.txt</a></li>
                <li><a href="/src_backup_changes.html">src_backup_changes.html</a></li>
              </ul>
            </body>
          </html>
        HTML
      end

      # The change-list page of `changes` (a Hash as backup_load_changes
      # answers it); one that says so when nothing changed yet.
      def changes_html(changes)
        items = changes.values.map do |c|
          name = c[:latest_file].to_s.split('/').last
          "      <li><a href=\"/#{html_escape(FWX::TextHelpers.percent_encode(name))}\">#{html_escape(c[:key])}</a></li>"
        end
        items << NO_CHANGES_ITEM if items.empty?
        archive = "#{backup_directory}/archived"
        location = $fwx ? $fwx.get_base_dir_url(archive) : ''
        open_code = "$fwx.open_base_dir(#{archive.inspect})"
        page = CHANGES_TEMPLATE.sub('{{location}}') { html_escape(location) }
        page = page.sub('{{open_code}}') { json_string(open_code) }
        page.sub('{{content}}') { items.join("\n") }
      end

      private

      def __game_dir__
        runtime = $fwx
        return runtime.get_absolute_game_dir if runtime && runtime.respond_to?(:get_absolute_game_dir)

        ''
      end

      def changes_txt_path
        "#{backup_directory}/src_backup_changes.txt"
      end

      # The name of `file`'s copies: the game-relative path with "/" as "_"
      # and every ".rb" removed, so every copy lies directly in the backup
      # folder. That alone would give app/a_b.rb and app/a/b.rb (or x.rbc
      # and xc.rb) one copy, so it is kept only for a path it can be read
      # back from (no "_", ".rb" once, at the end); any other path keeps
      # its ".rb" and has "~" as "~~" and "_" as "~_", a name that holds
      # ".rb" (which no kept name does) and belongs to that path alone.
      def flattened_name(file)
        file = file.to_s
        plain = file.end_with?('.rb') && !file.include?('_') && file.index('.rb') == file.length - 3
        return file.gsub('/', '_').gsub('.rb', '') if plain

        name = file.gsub('~', '~~').gsub('_', '~_').gsub('/', '_')
        file.include?('.rb') ? name : "#{name}.rb~"
      end

      public

      # The game-relative path of the latest copy of `file`.
      def latest_path(file)
        "#{backup_directory}/src_backup_#{flattened_name(file)}.rb"
      end

      private

      def html_escape(text)
        text.to_s.gsub('&', '&amp;').gsub('<', '&lt;').gsub('>', '&gt;').gsub('"', '&quot;').gsub("'", '&#39;')
      end

      # `text` as a JavaScript string literal.
      def json_string(text)
        "\"#{text.gsub('\\') { '\\\\' }.gsub('"') { '\\"' }}\""
      end
    end
  end
end

# ISO 8601 texts of a time, for games and tools.
class Time
  def to_iso8601(include_date: true, include_time: true, separator: nil, date_separator: '-', time_separator: ':',
                 date_time_separator: 'T')
    unless include_date || include_time
      raise "* ERROR - include_date: or include_time: must be true\n" \
            "** Given keyword argments:\n" \
            "- include_date: #{include_date}\n" \
            "- include_time: #{include_time}\n" \
            "- separator: #{separator}\n" \
            "- date_separator: #{date_separator}\n" \
            "- time_separator: #{time_separator}\n" \
            "- date_time_separator: #{date_time_separator}\n"
    end
    if separator
      date_separator = separator
      time_separator = separator
      date_time_separator = separator
    end
    return to_iso8601_date(separator: date_separator) unless include_time
    return to_iso8601_time(separator: time_separator) unless include_date

    "#{to_iso8601_date(separator: date_separator)}#{date_time_separator}#{to_iso8601_time(separator: time_separator)}"
  end

  def to_iso8601_date(separator: '-')
    format('%04d%s%02d%s%02d', year, separator, month, separator, day)
  end

  def to_iso8601_time(separator: ':')
    format('%02d%s%02d%s%02d', hour, separator, min, separator, sec)
  end
end
