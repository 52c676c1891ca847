# Fetching one single-file Ruby library from the code-hosting service into
# the game folder, for the developer to read and then require by hand: the
# fetched file is only written, never loaded or run here. The save path is
# made of the user, repository and file name of the URL, each checked to be
# one plain path segment, so nothing is written outside the game folder.
# Simulation thread only.
module FWX
  class Runtime
    module DownloadStbRb
      DEFAULT_WEB_HOST = 'https://github.com/'.freeze
      DEFAULT_RAW_HOST = 'https://raw.githubusercontent.com/'.freeze
      BRANCH = 'main'.freeze
      # Completed downloads are looked at once a second.
      TICK_INTERVAL = 60

      # The service's web host (a web URL must begin with it, scheme
      # included) and the host raw file contents come from. Settings, so a
      # test can point them at a server of its own.
      class << self
        def web_host
          @web_host ||= DEFAULT_WEB_HOST
        end

        def web_host=(value)
          @web_host = value.nil? ? nil : value.to_s
        end

        def raw_host
          @raw_host ||= DEFAULT_RAW_HOST
        end

        def raw_host=(value)
          @raw_host = value.nil? ? nil : value.to_s
        end

        # One path segment: not empty, no separator, NUL or "..".
        def plain_segment?(text)
          text.is_a?(String) && !text.empty? && !text.include?('/') && !text.include?('\\') &&
            !text.include?("\0") && !text.include?('..')
        end

        # A path relative to the game folder whose every segment is plain.
        def plain_relative_path?(path)
          return false unless path.is_a?(String) && !path.empty?

          path.split('/').all? { |segment| plain_segment?(segment) }
        end
      end

      def download_stb_rb(url_or_user_name = nil, repo_name = nil, file_name = nil)
        if !url_or_user_name.nil? && !repo_name.nil? && !file_name.nil?
          user_name = url_or_user_name
          unless __download_stb_rb_parts_valid__?(user_name, repo_name, file_name)
            download_stb_rb_print_usage
            raise ArgumentError, "* ERROR: ~download_stb_rb~ needs a user name, a repository name and a file name " \
                                 "ending in .rb, each non-empty and without /, \\ or ..\n"
          end
          url = "#{DownloadStbRb.raw_host}#{user_name}/#{repo_name}/#{BRANCH}/#{file_name}"
        elsif !url_or_user_name.nil? && repo_name.nil? && file_name.nil?
          url, user_name, repo_name, file_name = __download_stb_rb_parse_web_url__(url_or_user_name)
          if url.nil?
            download_stb_rb_print_usage
            raise ArgumentError, "* ERROR: ~download_stb_rb~ only supports URLs of #{DownloadStbRb.web_host}.\n" \
                                 "The URL must point to a single file ending in .rb.\n"
          end
        else
          download_stb_rb_print_usage
          return nil
        end

        return nil if __download_stb_rb_requests__.key?(url)

        puts "* INFO: invoking download_stb_rb\n" \
             "  user_name: #{user_name}\n" \
             "  repo_name: #{repo_name}\n" \
             "  file_name: #{file_name}\n" \
             "  download_url: #{url}"
        metadata = { user_name: user_name, repo_name: repo_name, file_name: file_name }
        download_stb_rb_raw(url, "#{user_name}/#{repo_name}/#{file_name}", metadata)
      end

      def download_stb_rb_raw(download_url, save_path, metadata = {})
        unless download_url.is_a?(String) && !download_url.empty? && DownloadStbRb.plain_relative_path?(save_path)
          download_stb_rb_print_usage
          raise ArgumentError, "* ERROR: ~download_stb_rb_raw~ needs a download URL and a save path inside the " \
                               "game folder (no .. segments).\n"
        end

        requests = __download_stb_rb_requests__
        return requests[download_url].dup if requests.key?(download_url)

        entry = metadata.merge(download_url: download_url, save_path: save_path, request: nil)
        requests[download_url] = entry
        entry[:request] = http_get(download_url)
        entry.dup
      end

      def download_stb_rb_print_usage
        web = DownloadStbRb.web_host
        raw = DownloadStbRb.raw_host
        puts "* INFO: Usage of ~download_stb_rb~\n" \
             "~download_stb_rb~ fetches a single Ruby file from #{web} and saves it in your game folder.\n" \
             "It never runs the file: read it first, then require it yourself.\n" \
             "There are three ways to call it:\n\n" \
             "1. With the web URL of the file:\n\n" \
             "#+begin_src\n" \
             "  $fwx.download_stb_rb \"#{web}USER/REPO/blob/main/FILE.rb\"\n" \
             "#+end_src\n\n" \
             "2. With the user name, the repository name and the file name (the file is taken from the main branch):\n\n" \
             "#+begin_src\n" \
             "  $fwx.download_stb_rb \"USER\", \"REPO\", \"FILE.rb\"\n" \
             "#+end_src\n\n" \
             "3. With the URL to download and the path to save it to, relative to the game folder:\n\n" \
             "#+begin_src\n" \
             "  $fwx.download_stb_rb_raw \"#{raw}USER/REPO/main/FILE.rb\", \"USER/REPO/FILE.rb\"\n" \
             "#+end_src\n"
        nil
      end

      def tick_download_stb_rb
        requests = @download_stb_rb_requests
        return nil if requests.nil? || requests.empty?
        return nil unless __global_tick_count__ % TICK_INTERVAL == 0

        done = []
        requests.each do |url, entry|
          request = entry[:request]
          next unless request.nil? || request[:complete]

          done << url
          code = request.nil? ? -1 : request[:http_response_code]
          save_path = entry[:save_path]
          if code == 200 && write_file(save_path, request[:response_data] || '')
            puts "\n* INFO: File written to #{save_path}\n" \
                 "Verify the contents of the file and then add the following to the top of main.rb:\n\n" \
                 "#+begin_src\n" \
                 "  require \"#{save_path}\"\n" \
                 "#+end_src\n"
          elsif code == 200
            puts "\n* ERROR: Failed to write #{save_path} for #{url}.\n"
          else
            puts "\n* ERROR: Failed to download #{url}.\nResponse code: #{code}\n"
          end
          __download_stb_rb_show_console__
        end
        done.each { |url| requests.delete(url) }
        nil
      rescue Exception => e
        @download_stb_rb_requests = {}
        raise e
      end

      alias download_lib download_stb_rb
      alias download_lib_raw download_stb_rb_raw

      private

      def __download_stb_rb_requests__
        @download_stb_rb_requests ||= {}
      end

      def __download_stb_rb_parts_valid__?(user_name, repo_name, file_name)
        DownloadStbRb.plain_segment?(user_name) && DownloadStbRb.plain_segment?(repo_name) &&
          DownloadStbRb.plain_segment?(file_name) && file_name.length > 3 && file_name.end_with?('.rb')
      end

      # [raw URL, user, repository, file name] of a web URL of the service
      # (".../USER/REPO/blob/BRANCH/PATH/FILE.rb"), or nil when it is none.
      def __download_stb_rb_parse_web_url__(url)
        host = DownloadStbRb.web_host
        return nil unless url.is_a?(String) && url.start_with?(host)

        path = url[host.length..-1]
        return nil if path.include?('?') || path.include?('#')
        return nil if path.start_with?('/') || path.end_with?('/') || path.include?('//')

        segments = path.split('/')
        return nil if segments.length < 3 || !segments.all? { |s| DownloadStbRb.plain_segment?(s) }

        user_name = segments[0]
        repo_name = segments[1]
        file_name = segments[-1]
        return nil unless __download_stb_rb_parts_valid__?(user_name, repo_name, file_name)

        segments.delete_at(2) if segments[2] == 'blob'
        ["#{DownloadStbRb.raw_host}#{segments.join('/')}", user_name, repo_name, file_name]
      end

      def __download_stb_rb_show_console__
        if __answers__(self, :show_console)
          show_console
        elsif __answers__(@console, :show)
          @console.show
        end
      end
    end

    include DownloadStbRb
  end
end
