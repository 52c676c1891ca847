# The developer HTTP server's Ruby side: the request objects the native tick
# hands to the runtime (`new_http_request`), their answers through
# FFI::Misc, the server's start, and the dispatcher that answers what the
# game left.
module FWX
  class Runtime
    # One request of the developer server, as the game and the dispatcher
    # see it. Answered at most once: `respond` lets go of the handle.
    class HTTPRequest
      # Ids draw from a generator of their own, so a request that arrives
      # during a recording leaves the game's random numbers alone.
      ID_RANDOM = Random.new

      # Multipart lines that `body` leaves out.
      BOUNDARY_PREFIX = '-' * 26
      DISPOSITION_PREFIX = 'Content-Disposition'

      REJECTED_BODY = "This request was rejected, sorry.\n"
      PLAIN_TEXT = { 'Content-Type' => 'text/plain; charset=utf-8' }.freeze

      attr_reader :id, :address, :method, :uri, :headers, :body, :ignore_tick_count, :raw_body

      def initialize(runtime, address, method, uri, headers, raw_body, reqcptr)
        @runtime = runtime
        @id = [Time.now.to_i, ID_RANDOM.rand(100000) + 100000, ID_RANDOM.rand(100000) + 100000,
               ID_RANDOM.rand(100000) + 100000].join('-')
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @raw_body = raw_body
        @reqcptr = reqcptr
        @ignore_tick_count = Kernel.tick_count + 1800
        @body = nil
        return if raw_body.nil?

        kept = raw_body.lines.reject do |line|
          line.start_with?(BOUNDARY_PREFIX) || line.start_with?(DISPOSITION_PREFIX)
        end
        @body = kept.join
      end

      def respond(httpcode, body = nil, headers = nil)
        headers ||= {}
        @runtime.http_respond(self, @reqcptr, httpcode, body, headers)
        @reqcptr = nil
        nil
      end

      def reject
        respond(400, REJECTED_BODY, PLAIN_TEXT.dup)
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body,
          body: @body }
      end

      def inspect
        serialize.to_s
      end

      def to_s
        text = ["* HTTPRequest"]
        [[:id, @id], [:uri, @uri], [:address, @address], [:method, @method]].each do |name, value|
          text << "** #{name}"
          text << value.to_s
        end
        text << '** headers'
        (@headers || {}).each do |key, value|
          text << "*** #{key}"
          text << value.to_s
        end
        text << '** raw_body'
        text << @raw_body.to_s
        text << '** body'
        text << @body.to_s
        text.join("\n")
      end
    end

    # Called by the native tick for every request it delivers.
    def new_http_request(address, method, uri, headers, body, reqcptr)
      @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, reqcptr)
      nil
    end

    # headers_hash becomes "key: value" lines in its order; a nil handle
    # (already answered) sends nothing.
    def http_respond(req, reqcptr, httpcode, body, headers_hash)
      @http_requests.delete(req)
      return nil if reqcptr.nil?

      lines = []
      headers_hash.each { |key, value| lines << "#{key}: #{value}" }
      @ffi_misc.http_respond(reqcptr, httpcode, body, lines)
    end

    # Starts the developer server once, on a ready game; in production only
    # when the game asks with enable_in_prod, which also admits remote peers.
    def start_server!(port: nil, enable_in_prod: false)
      return nil unless @load_status == :ready
      return nil if @server_started

      port ||= @args.cvars['webserver.port']&.value
      return nil if @production && !enable_in_prod

      allow_remote = enable_in_prod ? true : @args.cvars['webserver.remote_clients']&.value
      # true once it listens, false when it could not (a port in use): then
      # nothing is started and a later call may try again.
      started = @ffi_misc.httpserver_init(port.to_i, allow_remote)
      return started if started == false

      @server_started = true
      @server_port = port.to_i
      started
    end

    # The port the developer server listens on (the game may have named its own).
    def __server_port__
      (@server_port || @args.cvars['webserver.port']&.value).to_i
    end
  end

  # The route dispatcher: every request the game saw this tick is matched
  # against the route list, first match wins, and answered exactly once (the
  # handler's answer, the text of what it raised, or 404).
  class Api
    TEXT_PLAIN = { 'Content-Type' => 'text/plain' }.freeze
    TEXT_HTML = { 'Content-Type' => 'text/html' }.freeze
    APPLICATION_JSON = { 'Content-Type' => 'application/json' }.freeze

    DEFAULT_TITLE = 'Fenwhistle Playkit Documentation'.freeze
    # The response line that says what a code update or control request did.
    RESULT_HEADER = 'X-Fenwhistle-Result'.freeze
    # The largest code update body the page sends: the server's 512 KiB
    # request limit less room for the request head.
    CODE_UPDATE_MAX_BODY = 524_288 - 4096
    # Shows a status for 3 seconds; a failure stays until the next one.
    SHOW_STATUS_SCRIPT = <<~JS.freeze
      var statusTimer = null;
      function showStatus(text, failed) {
        var status = document.getElementById("status");
        status.textContent = text;
        status.className = failed ? "failed" : "";
        if (statusTimer) { clearTimeout(statusTimer); }
        statusTimer = failed ? null : setTimeout(function () { status.textContent = ""; }, 3000);
      }
    JS

    DOCS_STATIC_FOLDER = 'docs/static/'.freeze

    STATIC_FILES = {
      '/whistle/boot/' => { source: 'tmp/src_backup/boot.txt', content_type: 'text/plain' },
      '/samples.html' => { source: 'docs/static/samples.html', content_type: 'text/html' },
      '/docs.html' => { source: 'docs/static/docs.html', content_type: 'text/html' },
      '/docs.css' => { source: 'docs/static/docs.css', content_type: 'text/css', cached: true },
      '/docs_search.gif' => { source: 'docs/static/docs_search.gif', content_type: 'image/gif', cached: true },
      '/src_backup_index.html' => { source: 'tmp/src_backup/src_backup_index.html', content_type: 'text/html' },
      '/src_backup_index.txt' => { source: 'tmp/src_backup/src_backup_index.txt', content_type: 'text/plain' },
      '/src_backup_changes.html' => { source: 'tmp/src_backup/src_backup_changes.html',
                                      content_type: 'text/html' },
      '/src_backup_changes.txt' => { source: 'tmp/src_backup/src_backup_changes.txt', content_type: 'text/plain' },
      '/src_backup.css' => { source: 'tmp/src_backup/src_backup.css', content_type: 'text/css', cached: true },
      '/favicon.ico' => { source: 'docs/favicon.ico', content_type: 'image/x-icon', cached: true }
    }.freeze

    URL_DECODINGS = [
      ['%27', "'"], ['%22', '"'], ["%0D%0A", "\n"], ['%3D', '='], ['%3B', ';'], ['%7C', '|'], ['%28', '('],
      ['%29', ')'], ['%7B', '{'], ['%7D', '}'], ['%2C', ','], ['%3A', ':'], ['%5B', '['], ['%5D', ']'],
      ['%23', '#'], ['%21', '!'], ['%3C', '<'], ['%3E', '>'], ['%2B', '+'], ['%2F', '/'], ['%40', '@'],
      ['%3F', '?'], ['%26', '&'], ['%24', '$'], ['%5C', '\\'], ['%60', '`'], ['%7E', '~'], ['%C2%B2', '²'],
      ['%5E', '^'], ['%C2%BA', 'º'], ['%C2%A7', '§'], ['%20', ' '], ['%0A', "\n"], ['%25', '%'], ['%2A', '*']
    ].freeze

    # The request's method as a route names it. A method is outside text:
    # any other, made a Symbol, would never be freed; it matches no route.
    HTTP_METHODS = { 'get' => :get, 'head' => :head, 'post' => :post, 'put' => :put, 'delete' => :delete,
                     'options' => :options, 'patch' => :patch }.freeze

    def tick(args)
      requests = args.inputs.http_requests
      return if requests.nil? || requests.empty?

      requests.each do |req|
        context = { args: args, req: req, match_candidate: match_candidate(req) }
        begin
          process!(routes: routes, context: context)
        rescue Exception => e
          req.respond(200, "#{e}\n#{__backtrace_text__(e)}", TEXT_PLAIN.dup)
        end
      end
      nil
    end

    def file_extensions
      ['.html', '.css', '.gif', '.txt', '.ico', '.rb']
    end

    # What the routes' criteria are compared with. A path with neither a
    # file extension nor a trailing slash gets one, so "/whistle/log"
    # matches "/whistle/log/".
    def match_candidate(req)
      uri, query_string = get_uri_and_query_string(req)
      uri ||= ''
      extension = file_extensions.find { |ext| uri.include?(ext) }
      trailing_slash = uri.end_with?('/')
      candidate_uri = extension || trailing_slash ? uri : "#{uri}/"
      {
        method: HTTP_METHODS[req.method.to_s.downcase],
        uri: candidate_uri,
        query_string: query_string,
        has_query_string: !query_string.nil?,
        end_with_rb: uri.end_with?('.rb'),
        has_file_extension: extension,
        has_trailing_slash: trailing_slash
      }
    end

    def routes
      [
        route(:get, '/', :get_index),
        route(:get, '/whistle/', :get_index),
        route(:get, '/whistle/log/', :get_api_log),
        route(:post, '/whistle/log/', :post_api_log),
        route(:get, '/whistle/eval/', :get_api_eval),
        route(:post, '/whistle/eval/', :post_api_eval),
        route(:get, '/whistle/control_panel/', :get_api_control_panel),
        route(:post, '/whistle/reset/', :post_api_reset),
        route(:post, '/whistle/record/', :post_api_record),
        route(:post, '/whistle/record_stop/', :post_api_record_stop),
        route(:post, '/whistle/replay/', :post_api_replay),
        route(:post, '/whistle/show_console/', :post_api_show_console),
        route(:get, '/whistle/code/', :get_api_code),
        route(:get, '/whistle/autocomplete/', :get_api_autocomplete),
        route(:post, '/whistle/autocomplete/', :post_api_autocomplete),
        route(:get, '/whistle/lsp/pulse/', :get_api_lsp_pulse),
        route(:post, '/whistle/lsp/completion/', :post_api_lsp_completion),
        { match_criteria: { method: :get, uri: '/whistle/code/edit/', has_query_string: true },
          handler: :get_api_code_edit },
        { match_criteria: { method: :post, uri: '/whistle/code/update/', has_query_string: true },
          handler: :post_api_code_update },
        { match_criteria: { method: :get, end_with_rb: true }, handler: :get_src_backup },
        route(:get, '/whistle/changes/', :get_api_changes)
      ].concat(static_file_routes)
    end

    def static_file_routes
      STATIC_FILES.map do |path, entry|
        route(:get, path, entry[:cached] ? :get_cached_static_file : :get_static_file)
      end
    end

    def process!(routes:, context:)
      routes.each { |r| return true if process_single!(route: r, context: context) }
      get_not_found(context[:args], context[:req])
      false
    end

    def process_single!(route:, context:)
      candidate = context[:match_candidate]
      route[:match_criteria].each { |key, value| return false unless candidate[key] == value }
      send(route[:handler], context[:args], context[:req])
      true
    end

    # The exact JSON type, nothing more: a form of another site can only
    # send the simple types, and anything else needs a preflight that this
    # server never answers.
    def json?(req)
      (req.headers || {}).any? do |name, value|
        name.to_s.downcase == 'content-type' && value.to_s.strip.downcase == 'application/json'
      end
    end

    def get_uri_and_query_string(req)
      req.uri.to_s.split('?', 2)
    end

    def get_query_params(req)
      _, query_string = get_uri_and_query_string(req)
      params = {}
      return params if query_string.nil?

      query_string.split('&').each do |pair|
        key, value = pair.split('=', 2)
        params[key] = value
      end
      params
    end

    def percent_decode(text)
      FWX::TextHelpers.percent_decode(text)
    end

    def percent_encode(text)
      FWX::TextHelpers.percent_encode(text)
    end

    # Where an entry's file lies: the backup pages in this game's folder.
    def static_source(entry)
      source = entry[:source]
      prefix = "#{FWX::Backup::BACKUP_ROOT}/"
      return source unless source.start_with?(prefix)

      "#{FWX::Backup.backup_directory}/#{source[prefix.length..-1]}"
    end

    def url_decode(_args, string)
      text = string.gsub('+', ' ')
      URL_DECODINGS.each { |from, to| text = text.gsub(from, to) }
      text
    end

    # Handlers.

    def get_not_found(_args, req)
      req.respond(404, "not found: #{html_escape(req.uri)}")
    end

    def get_index(_args, req)
      req.respond(200, page(DEFAULT_TITLE, ''), TEXT_HTML.dup)
    end

    # This game's own log file: the name it took, which is another when a
    # game of the same id from this folder already wrote the usual one.
    def get_api_log(args, req)
      name = $cvars['log.filename'].value.to_s
      name = "#{args.fwx.get_game_id}.log" if name.empty?
      req.respond(200, args.fwx.read_file(name.include?('/') ? name : "logs/#{name}"), TEXT_PLAIN.dup)
    end

    def post_api_log(_args, req)
      Log.log(req.body)
      req.respond(200, 'ok', TEXT_PLAIN.dup)
    end

    def get_api_eval(args, req)
      req.respond(200, eval_view(args.fwx.__server_port__), TEXT_HTML.dup)
    end

    def post_api_eval(_args, req)
      unless json?(req)
        req.respond(200, '', TEXT_PLAIN.dup)
        return
      end

      json = __json_object__(req)
      return unless json

      code = json['code']
      unless code.is_a?(String)
        req.respond(400, "The request has no \"code\" text.\n", TEXT_PLAIN.dup)
        return
      end
      result = Object.new.instance_eval do
        begin
          Kernel.eval(code)
        rescue SystemExit => e
          # A quit the code asks for, raised or by exit: with its status.
          $fwx.send(:__system_exit__, e)
          e
        rescue Exception => e
          e
        end
      end
      req.respond(200, "#{result}", TEXT_PLAIN.dup)
    end

    def get_api_control_panel(_args, req)
      req.respond(200, control_panel_view, TEXT_HTML.dup)
    end

    # The control routes answer the panel with a status and a result line
    # (the RESULT_HEADER) that say what the request did: 200 done, 400 not
    # JSON (nothing done), 409 asked but not done (the log says why).
    def post_api_reset(_args, req)
      __control__(req, 'Reset') do
        $fwx.reset
        [true, 'The game was reset.']
      end
    end

    def post_api_record(_args, req)
      __control__(req, 'Record') do
        next [false, 'Recording is not available.'] unless __answers__($recording, :start)

        # The recording's own refusal goes to the log as well.
        already = __recording_state__(:is_recording?)
        $recording.start(100)
        next [false, 'Recording did not start: a recording is already running (see the log).'] if already

        recording = __recording_state__(:is_recording?)
        [recording, recording ? 'Recording started (seed 100).' : 'Recording did not start (see the log).']
      end
    end

    def post_api_record_stop(_args, req)
      __control__(req, 'Stop recording') do
        next [false, 'Recording is not available.'] unless __answers__($recording, :stop)
        next [false, 'No recording was running.'] unless __recording_state__(:is_recording?)

        $recording.stop('replay.txt')
        stopped = !__recording_state__(:is_recording?)
        [stopped, stopped ? 'Recording stopped and saved to replay.txt.' : 'Recording did not stop (see the log).']
      end
    end

    def post_api_replay(_args, req)
      __control__(req, 'Replay') do
        next [false, 'Replay is not available.'] unless __answers__($replay, :start)
        if $fwx.read_file('replay.txt').nil?
          $fwx.log_error('* ERROR: Replay file =replay.txt= does not exist. Record gameplay first.', 'HTTPServer')
          next [false, 'There is no recording to replay: replay.txt does not exist.']
        end

        $replay.start('replay.txt')
        replaying = __recording_state__(:is_replaying?)
        [replaying, replaying ? 'Replay of replay.txt started.' : 'Replay did not start (see the log).']
      end
    end

    def post_api_show_console(_args, req)
      __control__(req, 'Show console') do
        console = $fwx.console
        next [false, 'The console is not available.'] unless __answers__(console, :show)

        console.show
        [true, 'The console is shown.']
      end
    end

    def get_api_code(args, req)
      req.respond(200, page(DEFAULT_TITLE, source_code_links(args)), TEXT_HTML.dup)
    end

    def get_api_autocomplete(_args, req)
      req.respond(200, autocomplete_view, TEXT_HTML.dup)
    end

    AUTOCOMPLETE_BAD_REQUEST = "The completion request needs a JSON object with a whole-number \"index\" " \
                               "and a String \"text\". Nothing was completed.\n"

    def post_api_autocomplete(args, req)
      json = __parsed_body__(req)
      index = __autocomplete_request_index__(json)
      if index.nil?
        req.respond(400, AUTOCOMPLETE_BAD_REQUEST, TEXT_PLAIN.dup)
        return
      end
      suggestions = args.fwx.suggest_autocompletion(index: index, text: json['text'])
      req.respond(200, suggestions.join("\n"), TEXT_PLAIN.dup)
    end

    # The index of a completion request as an Integer (missing is 0, a
    # String of digits its number), or nil when the body is not a JSON
    # object or its index cannot be a whole number: such a request gets 400,
    # never an error text under a 200.
    def __autocomplete_request_index__(json)
      return nil unless json.is_a?(Hash)

      index = json['index']
      case index
      when nil, Integer, String then index.to_i
      when Float then index.finite? && index.abs < 2**62 ? index.to_i : nil
      end
    end

    def get_api_lsp_pulse(_args, req)
      puts 'get_api_lsp_pulse'
      req.respond(200, '{"result":"ok"}', APPLICATION_JSON.dup)
    end

    LSP_LABELS = %w[state inputs outputs fwx pixel_array].freeze
    LSP_COMPLETION = "{\"result\":[#{LSP_LABELS.map { |l| "{\"label\":\"#{l}\",\"kind\":\"method\"}" }.join(',')}]}"

    def post_api_lsp_completion(_args, req)
      puts '* post_api_lsp_completion'
      unless json?(req)
        puts 'NOT JSON'
        req.respond(400, '', nil)
        return
      end

      json = __json_object__(req)
      return unless json

      puts json.to_s
      req.respond(200, LSP_COMPLETION, APPLICATION_JSON.dup)
    end

    def get_api_code_edit(args, req)
      file = __file_param__(req)
      req.respond(200, code_edit_view(args, file), TEXT_HTML.dup)
    end

    # Answers 200 only when the file was written; otherwise a failure
    # status, the reason in the RESULT_HEADER and on the page, and a log
    # line that says why nothing was written.
    def post_api_code_update(args, req)
      file = __file_param__(req)
      status, result = __code_update__(args, req, file)
      if status == 200
        $fwx.log_info("Code update wrote =#{file}=.", 'HTTPServer')
      else
        $fwx.log_error("* ERROR: Code update did not write =#{file}=: #{result}", 'HTTPServer')
      end
      headers = TEXT_HTML.dup
      headers[RESULT_HEADER] = __header_text__(result)
      req.respond(status, code_edit_view(args, file, result), headers)
    end

    # A backup copy of this game's own folder only: the name the change
    # list gives (the hot-load client asks for it), else the latest copy of
    # the game file the path names. The path is decoded once; nothing
    # found is a 404, so a client never takes an empty answer for the file.
    def get_src_backup(args, req)
      uri, = get_uri_and_query_string(req)
      # Only the route's own prefix goes: a game path may hold "whistle/".
      path = uri.to_s
      path = path[1..-1] while path.start_with?('/')
      path = path['whistle/'.length..-1] if path.start_with?('whistle/')
      path = percent_decode(path)
      path = path[1..-1] while path.start_with?('/')
      folder = FWX::Backup.backup_directory
      name = path.split('/').last.to_s
      text = nil
      if name.start_with?('src_backup_')
        text = __read_backup__(args, "#{folder}/#{name}")
        text ||= __read_backup__(args, "#{folder}/#{path}") if path.start_with?('archived/')
        text ||= __read_archived_backup__(args, folder, name)
      end
      text ||= __read_backup__(args, FWX::Backup.latest_path(path))
      if text.nil?
        req.respond(404, "not found: #{path} has no backup copy.\n", TEXT_PLAIN.dup)
        return
      end
      req.respond(200, text, TEXT_PLAIN.dup)
    end

    def get_api_changes(args, req)
      req.respond(200, args.fwx.read_file("#{FWX::Backup.backup_directory}/src_backup_changes.txt"), TEXT_PLAIN.dup)
    end

    def get_static_file(args, req)
      entry = STATIC_FILES[match_candidate(req)[:uri]]
      source = static_source(entry)
      text = args.fwx.read_file(source)
      # The documentation pages exist once exported: until then, say how.
      if text.nil? && entry[:source].start_with?(DOCS_STATIC_FOLDER)
        req.respond(404, docs_missing_view(entry[:source]), TEXT_HTML.dup)
        return
      end
      text ||= __backup_page__(entry[:source])
      req.respond(200, text, { 'Content-Type' => entry[:content_type] })
    end

    def get_cached_static_file(args, req)
      path = match_candidate(req)[:uri]
      entry = STATIC_FILES[path]
      @static_file_cache ||= {}
      @static_file_cache[path] ||= args.fwx.read_file(static_source(entry)) || __backup_page__(entry[:source])
      req.respond(200, @static_file_cache[path], { 'Content-Type' => entry[:content_type] })
    end

    # Pages.

    def links
      <<~HTML
        <ul>
          <li><a href="/">Home</a></li>
          <li><a href="/docs.html">Docs</a></li>
          <li><a href="/src_backup_changes.html">Source Code Backup</a></li>
          <li><a href="/whistle/control_panel/">Control Panel</a></li>
          <li><a href="/whistle/eval/">Console</a></li>
          <li><a href="/whistle/log/">Logs</a></li>
          <li><a href="/whistle/code/">Code</a></li>
        </ul>
      HTML
    end

    def source_code_links(args)
      history = args.fwx.reload_list_history || {}
      items = history.keys.map do |path|
        "  <li><a href=\"/whistle/code/edit/?file=#{percent_encode(path)}\">#{html_escape(path)}</a></li>\n"
      end
      "<ul>\n#{items.join}</ul>\n"
    end

    def eval_view(port)
      page('Eval', <<~HTML)
        <textarea name="code" id="code" rows="10" cols="80"># write your code here
        $fwx.args.state</textarea>
        <br>
        <button id="submit" type="button" onclick="submitCode()">submit</button>
        <h2>Eval Result:</h2>
        <pre id="result"></pre>
        <pre>curl -X POST http://localhost:#{port}/whistle/eval/ -H "Content-Type: application/json" -d '{ "code": "1 + 1" }'</pre>
        <script>
          function submitCode() {
            fetch("/whistle/eval/", {
              method: "POST",
              headers: { "Content-Type": "application/json" },
              body: JSON.stringify({ code: document.getElementById("code").value })
            })
              .then(function (response) { return response.text(); })
              .then(function (text) { document.getElementById("result").textContent = text; });
          }
        </script>
      HTML
    end

    def control_panel_view(result = nil)
      buttons = [
        ['Show Console', '/whistle/show_console/'],
        ['Reset Game', '/whistle/reset/'],
        ['Record Gameplay', '/whistle/record/'],
        ['Stop Recording', '/whistle/record_stop/'],
        ['Replay Recording', '/whistle/replay/']
      ].map do |label, path|
        "<button type=\"button\" onclick=\"post(this, '#{path}')\">#{label}</button>\n"
      end
      page('console', <<~HTML)
        #{buttons.join}<p id="status">#{html_escape(result)}</p>
        <script>
          #{SHOW_STATUS_SCRIPT}
          function post(button, path) {
            var label = button.textContent;
            fetch(path, {
              method: "POST",
              headers: { "Content-Type": "application/json" },
              body: "{}"
            }).then(function (response) {
              var result = response.headers.get("#{RESULT_HEADER}") || "";
              showStatus(label + (response.ok ? ": successful. " : ": failed. ") + result);
            }, function () {
              showStatus(label + ": failed. The game did not answer.");
            });
          }
        </script>
      HTML
    end

    # The file name and its text come from the request and the disk: both
    # are escaped, and the script reads the name back from the page.
    # The page says "update successful" only for a 200 answer; a failure
    # stays shown (the text is not lost: it is still in the text area).
    def docs_missing_view(source)
      page(DEFAULT_TITLE, <<~HTML)
        <h1>The documentation has not been exported yet</h1>
        <p>#{html_escape(source)} does not exist. Run <code>export_docs!</code> at the console (or
        <code>$fwx.export_docs!</code> on the <a href="/whistle/eval/">eval page</a>), then load this page again.</p>
      HTML
    end

    # What the editor says when it has no text to show: nil when it has.
    # (A path an update would refuse is said to be refused, read or not.)
    def code_edit_notice(file, text)
      return 'No file was named: open the editor with ?file=PATH.' if file.nil? || file.empty?
      unless code_update_path_allowed?(file)
        return refused_path_text(file)
      end
      return folder_path_text(file) if __folder_path__?(file)
      return nil unless text.nil?

      "#{file} does not exist (or cannot be read); Update writes it."
    end

    def code_edit_view(args, file, result = nil)
      text = file.nil? || file.empty? || file.include?("\0") || __folder_path__?(file) ? nil : args.fwx.read_file(file)
      result ||= code_edit_notice(file, text)
      page(DEFAULT_TITLE, <<~HTML + source_code_links(args))
        <h1 id="file">#{html_escape(file)}</h1>
        <textarea name="code" id="code" rows="30" cols="80">
        #{html_escape(text)}</textarea>
        <br>
        <button id="update" type="button" onclick="update()">Update</button>
        <p id="status">#{html_escape(result)}</p>
        <script>
          #{SHOW_STATUS_SCRIPT}
          function update() {
            var file = document.getElementById("file").textContent;
            var code = document.getElementById("code");
            // Unchanged, the file keeps its own bytes (line ends, other
            // encodings), which the text field shows but cannot send back.
            var body = JSON.stringify({ code: code.value, unchanged: code.value === code.defaultValue });
            var size = new Blob([body]).size;
            // Larger requests are dropped by the server unanswered.
            if (size > #{CODE_UPDATE_MAX_BODY}) {
              showStatus("update failed: nothing was written. The file is too large to send (" + size +
                         " bytes; the developer server takes #{CODE_UPDATE_MAX_BODY} at most).", true);
              return;
            }
            fetch("/whistle/code/update/?file=" + encodeURIComponent(file), {
              method: "POST",
              headers: { "Content-Type": "application/json" },
              body: body
            }).then(function (response) {
              if (response.ok) {
                showStatus("update successful");
              } else {
                showStatus("update failed: nothing was written. " +
                           (response.headers.get("#{RESULT_HEADER}") || "Status " + response.status + "."), true);
              }
            }, function () {
              showStatus("update failed: the game did not answer, so the file may not have been written.", true);
            });
          }
        </script>
      HTML
    end

    def autocomplete_view
      page(DEFAULT_TITLE, <<~HTML)
        <input name="index" id="index" value="27">
        <br>
        <textarea name="text" id="text" rows="30" cols="80">def tick args
          args.state.
        end</textarea>
        <br>
        <button id="suggest" type="button" onclick="suggest()">Get Suggestions</button>
        <pre id="suggestions"></pre>
        <script>
          function suggest() {
            fetch("/whistle/autocomplete/", {
              method: "POST",
              headers: { "Content-Type": "application/json" },
              body: JSON.stringify({ index: document.getElementById("index").value,
                                     text: document.getElementById("text").value })
            })
              .then(function (response) { return response.text(); })
              .then(function (text) { document.getElementById("suggestions").textContent = text; });
          }
        </script>
      HTML
    end

    def folder_path_text(file)
      "#{file} names a folder, not a file: open the editor on a file in it."
    end

    def refused_path_text(file)
      "The path #{file.to_s.inspect} was refused: it must be relative and inside the game folder."
    end

    # Where a code update may write: a relative path inside the game
    # directory (the writer refuses ".." itself).
    def code_update_path_allowed?(file)
      return false unless file.is_a?(String) && !file.empty?
      return false if file.start_with?('/') || file.include?("\0") || file.include?('\\')

      !file.split('/').include?('..')
    end

    private

    # The status and result line of a code update; the file is written only
    # on the way to 200.
    def __code_update__(args, req, file)
      return [400, 'The request was not sent as JSON (Content-Type: application/json).'] unless json?(req)
      unless code_update_path_allowed?(file)
        return [403, refused_path_text(file)]
      end
      return [400, folder_path_text(file)] if __folder_path__?(file)

      json = begin
        $fwx.parse_json(req.body)
      rescue Exception => e
        return [400, "The request body is not JSON (#{e.message.to_s.lines.first.to_s.strip})."]
      end
      return [400, 'The request body is not JSON.'] if json.nil?

      code = json.is_a?(Hash) ? json['code'] : nil
      return [400, 'The request has no "code" text.'] unless code.is_a?(String)

      if json['unchanged'] == true
        current = args.fwx.read_file(file)
        code = current if current
      end

      written = begin
        args.fwx.write_file(file, code)
      rescue Exception => e
        return [500, "Writing failed: #{e.message.to_s.lines.first.to_s.strip}"]
      end
      return [500, 'Writing failed (see the log).'] if written == false

      [200, "#{file} was written (#{code.bytesize} bytes)."]
    end

    # Runs a control route's action for a JSON request; the block answers
    # [done, result].
    def __control__(req, name)
      done, result = json?(req) ? yield : [nil, 'The request was not sent as JSON; nothing was done.']
      status = done ? 200 : (done.nil? ? 400 : 409)
      $fwx.log_error("* ERROR: Control panel: #{name}: #{result}", 'HTTPServer') unless done
      headers = TEXT_HTML.dup
      headers[RESULT_HEADER] = __header_text__(result)
      req.respond(status, control_panel_view(result), headers)
    end

    def __recording_state__(name)
      __answers__($recording, name) && $recording.send(name) ? true : false
    end

    # Printable ASCII only: a header line must not be cut or extended.
    def __header_text__(text)
      text.to_s.bytes.map { |b| b >= 32 && b < 127 ? b.chr : '?' }.join
    end

    # The editor's file parameter, decoded once.
    def __file_param__(req)
      file = get_query_params(req)['file']
      file.nil? ? nil : percent_decode(file)
    end

    # The JSON object of a request's body; nil once the request was
    # answered 400, as the code update answers a body that is none.
    def __json_object__(req)
      json = __parsed_body__(req)
      return json if json.is_a?(Hash)

      req.respond(400, "The request body is not a JSON object.\n", TEXT_PLAIN.dup)
      nil
    end

    # The request's body read as JSON, or nil when it is not JSON.
    def __parsed_body__(req)
      $fwx.parse_json(req.body)
    rescue Exception
      nil
    end

    # A path that names a folder: one that is one, or "app/", ".", "app/.",
    # which the file system would read as a file without the ending.
    def __folder_path__?(file)
      return true if file == '.' || file.end_with?('/') || file.end_with?('/.')

      stat = $fwx.stat_file(file)
      !stat.nil? && stat[:file_type] == :directory
    rescue StandardError
      false
    end

    # An archived copy by its name alone: its time gives the day's folder.
    def __read_archived_backup__(args, folder, name)
      stamp = name.end_with?('.rb') ? name[0..-4].split('_').last.to_s : ''
      return nil if stamp.empty? || !stamp.each_char.all? { |c| c >= '0' && c <= '9' }

      __read_backup__(args, "#{folder}/archived/#{Time.at(stamp.to_i).to_iso8601_date}/#{name}")
    end

    def __read_backup__(args, path)
      path.include?("\0") ? nil : args.fwx.read_file(path)
    end

    # A backup page that does not exist yet: the page itself, saying that
    # nothing has changed.
    def __backup_page__(source)
      case source.split('/').last
      when 'src_backup_index.html' then FWX::Backup.backup_html
      when 'src_backup_changes.html' then FWX::Backup.changes_html({})
      when 'src_backup.css' then FWX::Backup.backup_css
      end
    end

    def route(method, uri, handler)
      { match_criteria: { method: method, uri: uri }, handler: handler }
    end

    def page(title, body)
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>#{title}</title>\n</head>\n<body>\n" \
        "#{body}#{links}</body>\n</html>\n"
    end

    def html_escape(text)
      text.to_s.gsub('&', '&amp;').gsub('<', '&lt;').gsub('>', '&gt;').gsub('"', '&quot;')
    end

    # Subsystems not built yet are reached only when they answer.
    def __answers__(object, name)
      runtime = $fwx
      return runtime.__send__(:__answers__, object, name) if runtime && runtime.respond_to?(:__answers__, true)

      object.respond_to?(name)
    end

    def __backtrace_text__(e)
      return e.__backtrace_to_org__ if e.respond_to?(:__backtrace_to_org__)

      (e.backtrace || []).join("\n")
    end
  end
end
